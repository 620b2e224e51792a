// One connection: read a request within its bounds and deadlines, check the token, route it,
// run its database work on a worker, write the reply, and go on while keep-alive allows.
#include "tools/kelvo/serve_session.h"

#include <future>
#include <ostream>

#include "tools/kelvo/serve_attempt.h"
#include "tools/kelvo/serve_chunks.h"
#include "tools/kelvo/stats_command.h"

namespace kelvo::tools {

namespace {

bool is_closing_error(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == net::error::bad_descriptor;
}

bool accepts_csv(const http::request<http::string_body>& request) {
  const auto accept = request[http::field::accept];
  return accept.find("text/csv") != beast::string_view::npos;
}

}  // namespace

Session::Session(Server::Impl& server, std::uint64_t id, tcp::socket socket)
    : server_(server),
      id_(id),
      stream_(std::move(socket)),
      buffer_(server.options.limits.max_header_bytes + (std::size_t{64} << 10)) {}

void Session::start() { read_header(); }

void Session::close_if_idle() {
  if (state_ == State::waiting) close();
}

void Session::close() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  release_body();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  server_.ended(id_);
}

void Session::read_header() {
  if (server_.stopping) return close();
  const ServeLimits& limits = server_.options.limits;
  state_ = State::waiting;
  release_body();
  members_.clear();
  method_.clear();
  path_.clear();
  request_keep_alive_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser_->body_limit(limits.max_body_bytes);
  stream_.expires_after(limits.header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void Session::on_header(beast::error_code ec) {
  if (state_ == State::closed) return;
  started_ = std::chrono::steady_clock::now();
  if (ec) {
    if (parser_->is_header_done()) {
      const beast::string_view target = parser_->get().target();
      method_ = std::string(parser_->get().method_string().substr(0, 16));
      path_ = log_path(std::string_view(target.data(), target.size()));
    }
    if (ec == http::error::header_limit) return reply(error_route_reply(431, "Request header fields too large"), false);
    if (ec == http::error::body_limit) return reply(error_route_reply(413, "Request body too large"), false);
    if (ec == beast::error::timeout) {
      // The deadline has closed the socket: nothing can be answered. A request that had begun is logged.
      if (parser_->got_some() || buffer_.size() > 0) server_.log("", "", 408, {}, {});
      return close();
    }
    if (is_closing_error(ec)) return close();
    return reply(error_route_reply(400, "Malformed HTTP request"), false);
  }
  auto& request = parser_->get();
  method_ = std::string(request.method_string().substr(0, 16));
  const beast::string_view target = request.target();
  path_ = log_path(std::string_view(target.data(), target.size()));
  request_keep_alive_ = request.keep_alive();
  if (target.size() > server_.options.limits.max_url_bytes) return reply(error_route_reply(414, "URI too long"), false);
  if (server_.token && !server_.token->accepts(std::string_view(request[http::field::authorization])))
    return reply(error_route_reply(401, "A bearer token is needed"), false);
  route();
}

void Session::route() {
  auto& request = parser_->get();
  const bool has_body = parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
  const bool keep = request_keep_alive_ && !has_body;
  const std::string path = path_;
  const ServeLimits& limits = server_.options.limits;
  if (request.method() == http::verb::options && !server_.options.cors_origin.empty())
    return reply({204, "text/plain", {}}, keep);

  if (path == "/dispatch" || path == "/attempt") {
    if (request.method() != http::verb::post) return reply(error_route_reply(405, "Method not allowed"), keep);
    // The memory of all bodies together is bounded too, not only each one's.
    const std::size_t need = parser_->content_length() ? *parser_->content_length() : limits.max_body_bytes;
    if (server_.bodies_held + need > limits.max_bodies_bytes)
      return reply(error_route_reply(503, "Too many requests under way, try again"), false);
    server_.bodies_held += need;
    body_reserved_ = need;
    state_ = State::reading_body;
    stream_.expires_after(limits.body_timeout);
    return http::async_read(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }
  if (request.method() != http::verb::get) {
    const bool known = path == "/health" || path == "/ready" || path.rfind("/reports/", 0) == 0 ||
                       path.rfind("/stats/", 0) == 0;
    return reply(error_route_reply(known ? 405 : 404, known ? "Method not allowed" : "Not found"), keep);
  }
  if (has_body) return reply(error_route_reply(400, "A GET request has no body"), false);
  const InstanceFactory& make = server_.make_instance;
  if (path == "/health") return work([&make] { return health_route(make); });
  if (path == "/ready") return work([&make] { return ready_route(make); });
  if (path.rfind("/reports/", 0) == 0) {
    std::string problem;
    const beast::string_view target = request.target();
    auto report = parse_report_target(std::string_view(target.data(), target.size()), problem);
    if (!report) return reply(error_route_reply(problem == "Not a report" ? 404 : 400, problem), keep);
    if (!report->csv_asked && !accepts_csv(request))
      return reply(error_route_reply(406, "Reports are CSV: send Accept: text/csv or add ?format=csv"), keep);
    members_ = {report->member};
    return stream_report(std::move(*report));
  }
  if (path.rfind("/stats/", 0) == 0) {
    // Question statistics: JSON, or CSV when the caller accepts it.
    std::string id = path.substr(std::string_view("/stats/").size());
    const bool csv = accepts_csv(request);
    return work([udl = server_.options.udl, id = std::move(id), csv] {
      return stats_route(stats_connection_string(udl), id, csv);
    });
  }
  reply(error_route_reply(404, "Not found"), keep);
}

void Session::on_body(beast::error_code ec) {
  if (state_ == State::closed) return;
  if (ec) {
    if (ec == http::error::body_limit) return reply(error_route_reply(413, "Request body too large"), false);
    if (ec == beast::error::timeout) {
      server_.log(method_, path_, 408, std::chrono::steady_clock::now() - started_, {});
      return close();
    }
    if (is_closing_error(ec)) return close();
    return reply(error_route_reply(400, "Malformed HTTP request"), false);
  }
  auto body = std::make_shared<std::string>(std::move(parser_->get().body()));
  const ServeLimits& limits = server_.options.limits;
  const InstanceFactory& make = server_.make_instance;
  // The member names are gathered on the worker and handed back with the reply.
  auto members = std::make_shared<std::vector<std::string>>();
  if (path_ == "/attempt") {
    // A submitted answer sheet, stored at most once per no-retake assignment (serve_attempt.h).
    members_ = {"SaveResults"};
    const std::string& connection = server_.options.connection;
    return work([&make, &limits, &connection, body] { return attempt_route(make, connection, *body, limits); });
  }
  work([&make, &limits, body, members, self = shared_from_this()] {
    RouteReply out = dispatch_route(make, *body, limits, *members);
    net::post(self->stream_.get_executor(), [self, members] { self->members_ = std::move(*members); });
    return out;
  });
}

void Session::work(std::function<RouteReply()> job) {
  state_ = State::working;
  stream_.expires_never();
  ++server_.jobs;
  net::post(server_.workers, [self = shared_from_this(), job = std::move(job)]() mutable {
    RouteReply out;
    try {
      out = job();
    } catch (const std::bad_alloc&) {
      out = error_route_reply(503, "Out of memory");
    } catch (...) {
      out = error_route_reply(500, "The request failed inside the server");
    }
    job = nullptr;
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), out = std::move(out)]() mutable {
      --self->server_.jobs;
      if (self->state_ == State::closed) return self->server_.finish_if_drained();
      self->reply(std::move(out), self->request_keep_alive_);
    });
  });
}

beast::error_code Session::write_from_worker(std::function<void(std::function<void(beast::error_code)>)> start) {
  std::promise<beast::error_code> done;
  auto result = done.get_future();
  net::post(stream_.get_executor(), [&] {
    if (state_ == State::closed) return done.set_value(net::error::bad_descriptor);
    start([&done](beast::error_code ec) { done.set_value(ec); });
  });
  return result.get();
}

void Session::stream_report(ReportRequest request) {
  state_ = State::working;
  // One deadline for making and writing the whole report: a slow reader holds a worker no longer.
  stream_.expires_after(server_.options.limits.write_timeout);
  ++server_.jobs;
  net::post(server_.workers, [self = shared_from_this(), request = std::move(request)]() mutable {
    bool header_sent = false;
    auto sink = [&](std::string_view block, bool last) {
      beast::error_code ec;
      if (!header_sent) {
        http::response<http::empty_body> head{http::status::ok, 11};
        head.set(http::field::content_type, "text/csv; charset=utf-8");
        head.set(http::field::content_disposition, "attachment; filename=\"" + request.member + ".csv\"");
        self->set_common_headers(head);
        head.keep_alive(self->request_keep_alive_);
        head.chunked(true);
        http::response_serializer<http::empty_body> serializer{head};
        ec = self->write_from_worker([&](auto done) {
          http::async_write_header(self->stream_, serializer,
                                   [done](beast::error_code e, std::size_t) { done(e); });
        });
        header_sent = true;
      }
      if (!ec && !block.empty())
        ec = self->write_from_worker([&](auto done) {
          net::async_write(self->stream_, http::make_chunk(net::const_buffer(block.data(), block.size())),
                           [done](beast::error_code e, std::size_t) { done(e); });
        });
      if (!ec && last)
        ec = self->write_from_worker([&](auto done) {
          net::async_write(self->stream_, http::make_chunk_last(),
                           [done](beast::error_code e, std::size_t) { done(e); });
        });
      return !ec;
    };
    ChunkBuffer chunks(sink);
    std::ostream out(&chunks);
    out.exceptions(std::ios::badbit);  // a failed write ends the report instead of reading on
    RouteReply reply;
    bool complete = false;
    try {
      reply = report_route(self->server_.make_instance, request, out);
      complete = reply.status == 200 && chunks.finish();
    } catch (const std::bad_alloc&) {
      reply = error_route_reply(503, "Out of memory");
    } catch (...) {
      reply = error_route_reply(500, "The request failed inside the server");
    }
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), reply = std::move(reply), header_sent, complete]() mutable {
      --self->server_.jobs;
      if (self->state_ == State::closed) return self->server_.finish_if_drained();
      if (!header_sent) return self->reply(std::move(reply), self->request_keep_alive_);
      // A report cut off after its header cannot change its status: the connection ends
      // without the last chunk, so the reader sees it incomplete.
      if (!complete) {
        self->server_.log(self->method_, self->path_, 200, std::chrono::steady_clock::now() - self->started_,
                          self->members_);
        return self->close();
      }
      self->after_reply(200, self->request_keep_alive_);
    });
  });
}

void Session::release_body() {
  server_.bodies_held -= body_reserved_;
  body_reserved_ = 0;
}

void Session::set_common_headers(http::fields& fields) const {
  fields.set(http::field::cache_control, "no-store");
  fields.set("X-Content-Type-Options", "nosniff");
  if (!server_.options.cors_origin.empty()) {
    fields.set(http::field::access_control_allow_origin, server_.options.cors_origin);
    fields.set(http::field::access_control_allow_methods, "GET, POST");
    fields.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    fields.set(http::field::vary, "Origin");
  }
}

void Session::reply(RouteReply out, bool keep_alive) {
  if (state_ == State::closed) return;
  state_ = State::writing;
  const unsigned status = out.status;
  keep_alive = keep_alive && !server_.stopping;
  auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
  response->set(http::field::content_type, out.content_type);
  set_common_headers(*response);
  if (status == 401) response->set(http::field::www_authenticate, "Bearer");
  if (status == 405) response->set(http::field::allow, path_ == "/dispatch" || path_ == "/attempt" ? "POST" : "GET");
  response->keep_alive(keep_alive);
  response->body() = std::move(out.body);
  response->prepare_payload();
  stream_.expires_after(server_.options.limits.write_timeout);
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response, status, keep_alive](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->server_.log(self->method_, self->path_, status,
                                          std::chrono::steady_clock::now() - self->started_, self->members_);
                        return self->close();
                      }
                      self->after_reply(status, keep_alive);
                    });
}

void Session::after_reply(unsigned status, bool keep_alive) {
  server_.log(method_, path_, status, std::chrono::steady_clock::now() - started_, members_);
  if (keep_alive && !server_.stopping) return read_header();
  close();
}

}  // namespace kelvo::tools
