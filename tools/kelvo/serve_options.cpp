// The options of `kelvo serve`, each bound stated with its default.
#include "tools/kelvo/serve_options.h"

#include <CLI/CLI.hpp>

namespace kelvo::tools {

namespace {

// Declares the command line of the serve subcommand and ties its options to the caller's
// ServeOptions. Options are bound by reference and written during parsing, so that object must
// outlive the parse. Help defaults are taken from the fields at registration, so the fields must
// already hold their defaults when add_serve_command is called. Durations go through callbacks
// that turn a plain number into a chrono value.
void add_millis(CLI::App& command, const std::string& name, std::chrono::milliseconds& value, const std::string& help) {
  command
      .add_option_function<long>(
          name, [&value](const long& ms) { value = std::chrono::milliseconds(ms); }, help)
      ->check(CLI::Range(1L, 3'600'000L))
      ->default_str(std::to_string(value.count()));
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeOptions& options) {
  auto* serve = app.add_subcommand(
      "serve", "Serve the Database over HTTP: POST /dispatch, GET /health, /ready, /reports/<member>");
  serve->add_option("--udl", options.udl, "Data-link file to use instead of Kelvo.udl beside the program");
  serve->add_option("--listen", options.listen,
                    "ADDR:PORT to listen on (numeric; any address but loopback needs a bearer token)")
      ->capture_default_str();
  // Zero must stay within the range, since it asks for the automatic count.
  serve->add_option("--workers", options.workers, "Threads doing database work (0: one per processor, at least 2)")
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  // The environment variable is only named in the help text here; without the option, parsing
  // leaves token_file as it was.
  serve->add_option("--token-file", options.token_file,
                    "File holding the bearer token that every request must carry (default: the environment "
                    "variable KELVO_SERVE_TOKEN)");
  serve->add_option("--cors-origin", options.cors_origin,
                    "Origin allowed to call from browser pages (no CORS headers without it)");
  // Unlike the millisecond timeouts, 0 is accepted here. The lambda's reference reaches the
  // caller's object, not this function's parameter, so it stays valid after the return.
  serve
      ->add_option_function<long>(
          "--drain-seconds", [&options](const long& s) { options.drain_timeout = std::chrono::seconds(s); },
          "After SIGTERM or SIGINT, how long requests under way may run before their connections are closed")
      ->check(CLI::Range(0L, 3600L))
      ->default_str(std::to_string(options.drain_timeout.count()));
  // Must remain a reference: with a copy, the options below would fill a local that is gone before
  // parsing.
  ServeLimits& limits = options.limits;
  serve->add_option("--max-body-bytes", limits.max_body_bytes, "Largest request body")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // Accepts 1024 to 1048576 bytes; the default of 16 << 10 is shown as 16384.
  serve->add_option("--max-header-bytes", limits.max_header_bytes, "Largest request line and header fields")
      ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 20))
      ->capture_default_str();
  serve->add_option("--max-url-bytes", limits.max_url_bytes, "Longest request target (path and query)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  add_millis(*serve, "--header-timeout-ms", limits.header_timeout,
             "Time from waiting for a request (an idle connection too) to its last header byte");
  add_millis(*serve, "--body-timeout-ms", limits.body_timeout, "Time to receive a request's body");
  add_millis(*serve, "--write-timeout-ms", limits.write_timeout, "Time to write one reply, from its first byte to its last (a slower reader is cut off)");
  // By default 268435456 bytes, room for 32 bodies of the largest default size, 8388608 bytes.
  serve->add_option("--max-bodies-bytes", limits.max_bodies_bytes,
                    "Request bodies held at once, all connections together; one more is answered 503")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  serve->add_option("--max-replies-bytes", limits.max_replies_bytes,
                    "Replies waiting to be sent, held in memory, all connections together (the rest wait on "
                    "disk); while full, a new request is answered 503")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  serve->add_option("--max-spool-bytes", limits.max_spool_bytes,
                    "Replies waiting to be sent on disk (the unnamed files in $TMPDIR), all connections together; "
                    "a reply that would pass it is answered 503")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  serve->add_option("--max-connections", limits.max_connections, "Open connections; one more is answered 503")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
      ->capture_default_str();
  // With the defaults, eight addresses at their limit of 64 fill all 512 connections.
  serve->add_option("--max-connections-per-address", limits.max_connections_per_address,
                    "Open connections from one client address; one more is answered 503")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}))
      ->capture_default_str();
  // The default of 33554432 bytes lets one address hold four bodies of the largest default size.
  serve->add_option("--max-bodies-bytes-per-address", limits.max_bodies_bytes_per_address,
                    "Request bodies held at once from one client address; one more is answered 503")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  serve->add_flag("--exempt-loopback", limits.exempt_loopback,
                  "Hold clients on a loopback address (e.g. a proxy on this machine) to no per-address limit");
  serve->add_option("--max-calls", limits.max_calls, "Calls in one POST /dispatch")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  // These options join the same subcommand, so their names must differ from those above; CLI11
  // throws when a name is added twice.
  add_dispatch_limit_options(*serve, limits.dispatch);
  // The app owns the subcommand, so the returned pointer is valid only while the app lives.
  return serve;
}

}  // namespace kelvo::tools
