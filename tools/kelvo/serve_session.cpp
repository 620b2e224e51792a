// One connection: read a request within its bounds and deadlines, check the token, route it,
// run its database work on a worker, write the reply, and go on while keep-alive allows.
#include "tools/kelvo/serve_session.h"

#include <ostream>

#include "tools/kelvo/serve_attempt.h"
#include "tools/kelvo/serve_chunks.h"
#include "tools/kelvo/serve_request.h"
#include "tools/kelvo/stats_command.h"

namespace kelvo::tools {

namespace {

// Replies up to this size are held as they are until sent; larger ones go through a spool.
constexpr std::size_t small_reply_bytes = std::size_t{16} << 10;
// What one report keeps in memory before the rest of it waits on disk.
constexpr std::size_t report_memory_bytes = std::size_t{1} << 20;
// A reply refused because the spool files hold all the disk they may.
constexpr const char* spool_full = "Too many replies waiting to be sent on disk, try again";

bool is_closing_error(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == net::error::bad_descriptor;
}

bool accepts_csv(const http::request<http::string_body>& request) {
  const auto accept = request[http::field::accept];
  return accept.find("text/csv") != beast::string_view::npos;
}

}  // namespace

Session::Session(Server::Impl& server, std::uint64_t id, tcp::socket socket, net::ip::address peer)
    : server_(server),
      id_(id),
      peer_(std::move(peer)),
      stream_(std::move(socket)),
      buffer_(server.options.limits.max_header_bytes + (std::size_t{64} << 10)) {}

void Session::start() {
  server_.on_network_thread();
  read_header();
}

void Session::close_if_idle() {
  server_.on_network_thread();
  if (state_ == State::waiting) close();
}

void Session::close() {
  server_.on_network_thread();
  if (state_ == State::closed) return;
  state_ = State::closed;
  release_body();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  server_.release_share(peer_);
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
  head_ = false;
  header_bytes_ = 0;
  extension_bytes_ = 0;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser_->body_limit(limits.max_body_bytes);
  // A chunked body's extensions are header-like text: a client could otherwise send without end
  // what the header limit refuses.
  on_chunk_ = [this, &limits](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
    server_.on_network_thread();  // the parser calls it while it reads, on the network thread
    extension_bytes_ += extensions.size();
    if (header_bytes_ + extension_bytes_ > limits.max_header_bytes) ec = http::error::header_limit;
  };
  parser_->on_chunk_header(on_chunk_);
  stream_.expires_after(limits.header_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->server_.on_network_thread();
                            self->on_header(ec);
                          });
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
  head_ = request.method() == http::verb::head;
  header_bytes_ = request_head_bytes(request);
  if (auto refusal = header_refusal(request, server_.options.limits)) return reply(std::move(*refusal), false);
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

  // While the replies waiting to be sent hold all their memory, no new database work is taken on.
  static const std::string replies_full = "Too many replies waiting to be sent, try again";
  if (path == "/dispatch" || path == "/attempt") {
    if (request.method() != http::verb::post) return reply(error_route_reply(405, "Method not allowed"), keep);
    if (server_.replies.exhausted()) return reply(error_route_reply(503, replies_full), false);
    // The memory of all bodies together is bounded too, not only each one's.
    const std::size_t need = parser_->content_length() ? *parser_->content_length() : limits.max_body_bytes;
    Server::Impl::AddressShare* share = server_.share_of(peer_);
    if (server_.bodies_held + need > limits.max_bodies_bytes ||
        (share && share->bodies + need > limits.max_bodies_bytes_per_address))
      return reply(error_route_reply(503, "Too many requests under way, try again"), false);
    if (share) share->bodies += need;
    server_.bodies_held += need;
    body_reserved_ = need;
    state_ = State::reading_body;
    stream_.expires_after(limits.body_timeout);
    // The client waits for leave to send: it is given now that the body will be read. Every
    // refusal above answered with its own status instead.
    if (expects_continue(request)) {
      static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(go_on), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->server_.on_network_thread();
        if (ec) return self->on_body(ec);
        self->read_body();
      });
    }
    return read_body();
  }
  // HEAD is answered as GET would be, without the body; a report is not made only to be dropped.
  const bool get_like = request.method() == http::verb::get ||
                        (head_ && (path == "/health" || path == "/ready"));
  if (!get_like) {
    const bool known = path == "/health" || path == "/ready" || path.rfind("/reports/", 0) == 0 ||
                       path.rfind("/stats/", 0) == 0;
    return reply(error_route_reply(known ? 405 : 404, known ? "Method not allowed" : "Not found"), keep);
  }
  if (has_body) return reply(error_route_reply(400, "A GET request has no body"), false);
  const InstanceFactory& make = server_.make_instance;
  // The health check does no database work: it is answered here, never behind a worker's queue.
  if (path == "/health") {
    RouteReply out;
    try {
      out = health_route(make);
    } catch (...) {
      out = error_route_reply(500, "The request failed inside the server");
    }
    return reply(std::move(out), keep);
  }
  // The readiness check opens the database, on its own thread: it waits for no other request's
  // work, and a few at most wait for it.
  if (path == "/ready") {
    if (server_.probes_under_way >= Server::Impl::max_probes)
      return reply(error_route_reply(503, "Readiness checks under way, try again"), keep);
    ++server_.probes_under_way;
    return work([&make] { return ready_route(make); }, server_.probes);
  }
  if (path.rfind("/reports/", 0) == 0) {
    std::string problem;
    const beast::string_view target = request.target();
    auto report = parse_report_target(std::string_view(target.data(), target.size()), problem);
    if (!report) return reply(error_route_reply(problem == "Not a report" ? 404 : 400, problem), keep);
    if (!report->csv_asked && !accepts_csv(request))
      return reply(error_route_reply(406, "Reports are CSV: send Accept: text/csv or add ?format=csv"), keep);
    if (server_.replies.exhausted()) return reply(error_route_reply(503, replies_full), keep);
    members_ = {report->member};
    return stream_report(std::move(*report));
  }
  if (path.rfind("/stats/", 0) == 0) {
    // Question statistics: JSON, or CSV when the caller accepts it.
    std::string id = path.substr(std::string_view("/stats/").size());
    const bool csv = accepts_csv(request);
    if (server_.replies.exhausted()) return reply(error_route_reply(503, replies_full), keep);
    return work([udl = server_.options.udl, id = std::move(id), csv] {
      return stats_route(stats_connection_string(udl), id, csv);
    }, server_.workers);
  }
  reply(error_route_reply(404, "Not found"), keep);
}

void Session::read_body() {
  if (state_ == State::closed) return;
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     self->server_.on_network_thread();
                     self->on_body(ec);
                   });
}

void Session::on_body(beast::error_code ec) {
  if (state_ == State::closed) return;
  // Trailer fields join the header's: together with the chunk extensions they keep its limit.
  if (!ec && request_head_bytes(parser_->get()) + extension_bytes_ > server_.options.limits.max_header_bytes)
    ec = http::error::header_limit;
  if (ec) {
    if (ec == http::error::header_limit)
      return reply(error_route_reply(431, "Request header fields too large"), false);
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
    return work([&make, &limits, &connection, body] { return attempt_route(make, connection, *body, limits); },
                server_.workers);
  }
  work([&make, &limits, body, members, self = shared_from_this()] {
    RouteReply out = dispatch_route(make, *body, limits, *members);
    net::post(self->stream_.get_executor(), [self, members] {
      self->server_.on_network_thread();
      self->members_ = std::move(*members);
    });
    return out;
  }, server_.workers);
}

void Session::work(std::function<RouteReply()> job, net::thread_pool& pool) {
  state_ = State::working;
  stream_.expires_never();
  ++server_.jobs;
  const bool probe = &pool == &server_.probes;
  net::post(pool, [self = shared_from_this(), job = std::move(job), probe]() mutable {
    RouteReply out;
    std::shared_ptr<Spool> spool;
    try {
      out = job();
      // A reply of more than a few bytes is spooled: the worker is free whether or not the
      // client reads it, and its memory counts against the budget of all replies.
      if (out.body.size() > small_reply_bytes) {
        spool = std::make_shared<Spool>(self->server_.replies, self->server_.spooled,
                                        self->server_.options.limits.dispatch.max_reply_bytes);
        spool->append(std::move(out.body));
        out.body.clear();
      }
    } catch (const std::bad_alloc&) {
      out = error_route_reply(503, "Out of memory");
      spool.reset();
    } catch (const SpoolFull&) {
      out = error_route_reply(503, spool_full);
      spool.reset();
    } catch (const std::system_error&) {
      out = error_route_reply(503, "The reply could not be held, try again");
      spool.reset();
    } catch (...) {
      out = error_route_reply(500, "The request failed inside the server");
      spool.reset();
    }
    job = nullptr;
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), out = std::move(out), spool = std::move(spool), probe]() mutable {
      self->server_.on_network_thread();
      --self->server_.jobs;
      if (probe) --self->server_.probes_under_way;
      if (self->state_ == State::closed) return self->server_.finish_if_drained();
      if (spool) return self->send_spool(out.status, out.content_type, {}, std::move(spool));
      self->reply(std::move(out), self->request_keep_alive_);
    });
  });
}

void Session::stream_report(ReportRequest request) {
  state_ = State::working;
  stream_.expires_never();
  ++server_.jobs;
  net::post(server_.workers, [self = shared_from_this(), request = std::move(request)]() mutable {
    // The report goes into the spool block by block: its memory is one block and what the
    // budget allows, whatever its size, and the worker never waits for the client.
    auto spool = std::make_shared<Spool>(self->server_.replies, self->server_.spooled, report_memory_bytes);
    bool spool_failed = false, spool_full_seen = false;
    ChunkBuffer chunks([&](std::string_view block, bool) {
      try {
        spool->append(block);
        return true;
      } catch (const SpoolFull&) {
        spool_full_seen = true;
      } catch (const std::system_error&) {
        spool_failed = true;
      }
      return false;
    });
    std::ostream out(&chunks);
    out.exceptions(std::ios::badbit);  // a failed write ends the report instead of reading on
    RouteReply reply;
    try {
      reply = report_route(self->server_.make_instance, request, out);
      if (reply.status == 200) chunks.finish();
    } catch (const std::bad_alloc&) {
      reply = error_route_reply(503, "Out of memory");
    } catch (...) {
      reply = error_route_reply(500, "The request failed inside the server");
    }
    // A spool that could not take the report ended it, whatever the report made of its failed
    // write: the client is told to try again.
    if (spool_full_seen) reply = error_route_reply(503, spool_full);
    else if (spool_failed) reply = error_route_reply(503, "The reply could not be held, try again");
    if (reply.status != 200) spool.reset();
    auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), reply = std::move(reply), spool = std::move(spool),
                         member = request.member]() mutable {
      self->server_.on_network_thread();
      --self->server_.jobs;
      if (self->state_ == State::closed) return self->server_.finish_if_drained();
      if (!spool) return self->reply(std::move(reply), self->request_keep_alive_);
      self->send_spool(200, "text/csv; charset=utf-8", "attachment; filename=\"" + member + ".csv\"",
                       std::move(spool));
    });
  });
}

void Session::send_spool(unsigned status, const std::string& content_type, const std::string& disposition,
                         std::shared_ptr<Spool> spool) {
  if (state_ == State::closed) return;
  state_ = State::writing;
  const bool keep_alive = request_keep_alive_ && !server_.stopping;
  // A report is sent in chunks, as it always was; any other reply with its length.
  const bool chunked = !disposition.empty();
  auto head = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(status), 11);
  head->set(http::field::content_type, content_type);
  if (chunked) head->set(http::field::content_disposition, disposition);
  set_common_headers(*head);
  head->keep_alive(keep_alive);
  if (chunked)
    head->chunked(true);
  else
    head->content_length(spool->size());
  auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
  // One deadline for the whole reply: a client that reads too slowly is cut off at it.
  stream_.expires_after(server_.options.limits.write_timeout);
  http::async_write_header(stream_, *serializer,
                           [self = shared_from_this(), head, serializer, spool, status, keep_alive, chunked](
                               beast::error_code ec, std::size_t) {
                             self->server_.on_network_thread();
                             if (ec) return self->reply_cut_off(status);
                             self->send_piece(std::move(spool), status, keep_alive, chunked);
                           });
}

void Session::send_piece(std::shared_ptr<Spool> spool, unsigned status, bool keep_alive, bool chunked) {
  if (state_ == State::closed) return;
  std::string_view piece;
  try {
    piece = spool->next(std::size_t{64} << 10);
  } catch (const std::system_error&) {
    return reply_cut_off(status);  // the status has gone: ending the connection is all that is left
  }
  auto next = [self = shared_from_this(), spool, status, keep_alive, chunked, last = piece.empty()](
                  beast::error_code ec, std::size_t) {
    self->server_.on_network_thread();
    if (ec) return self->reply_cut_off(status);
    if (last) return self->after_reply(status, keep_alive);
    self->send_piece(spool, status, keep_alive, chunked);
  };
  if (piece.empty()) {
    if (chunked) return net::async_write(stream_, http::make_chunk_last(), std::move(next));
    return next({}, 0);
  }
  if (chunked) return net::async_write(stream_, http::make_chunk(net::buffer(piece.data(), piece.size())), std::move(next));
  net::async_write(stream_, net::buffer(piece.data(), piece.size()), std::move(next));
}

void Session::reply_cut_off(unsigned status) {
  // The reader sees the reply incomplete (short of its length or its last chunk).
  server_.log(method_, path_, status, std::chrono::steady_clock::now() - started_, members_);
  close();
}

void Session::release_body() {
  if (body_reserved_ == 0) return;
  server_.bodies_held -= body_reserved_;
  if (Server::Impl::AddressShare* share = server_.share_of(peer_)) share->bodies -= body_reserved_;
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
  if (status == 503) response->set(http::field::retry_after, "1");
  if (status == 405) response->set(http::field::allow, path_ == "/dispatch" || path_ == "/attempt" ? "POST" : "GET");
  response->keep_alive(keep_alive);
  response->body() = std::move(out.body);
  response->prepare_payload();
  // A HEAD reply states the length the body would have and carries none: the client reads no body.
  if (head_) response->body().clear();
  stream_.expires_after(server_.options.limits.write_timeout);
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response, status, keep_alive](beast::error_code ec, std::size_t) {
                      self->server_.on_network_thread();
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
