/*
 * Serves a folder of test files over HTTP on loopback and turns the server's access log back into
 * records. Files go below the document root, and the configuration exposes them plainly, throttled
 * or behind redirects. Requests other than the readiness ping add a tab-separated line to the log,
 * which is parsed on demand. The log format and the parser must agree on the number and order of
 * fields.
 */
#include "testing/peers/NginxPeer.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "peers/ProbeIo.h"

namespace vocora::testing::peers {
namespace {

uint64_t ToNumber(const std::string& text) {
  return strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

NginxPeer::NginxPeer(NginxOptions options) : Peer("nginx"), options_(std::move(options)) {
  // Writing a file creates its parent folders, so the document root exists even if a test adds no
  // file.
  WriteFile(docroot() + "/.keep", "");
}

std::string NginxPeer::AddFile(const std::string& relative_path, const std::string& contents) {
  WriteFile(docroot() + "/" + relative_path, contents);
  return contents;
}

// Fills the file with the repeating values 0 to 250. As 251 is prime, the pattern does not line up
// with power-of-two blocks: byte 4096 is 80, not 0, so a block served from the wrong offset
// differs.
std::string NginxPeer::AddFile(const std::string& relative_path, size_t size) {
  std::string contents(size, '\0');
  for (size_t i = 0; i < size; ++i)
    contents[i] = static_cast<char>(i % 251);
  return AddFile(relative_path, contents);
}

std::string NginxPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

bool NginxPeer::WriteConfig(std::string* error) {
  const std::string d = dir();
  std::ostringstream c;
  // Single process: nothing drops to another user (the folder is the test user's only) and nothing is orphaned.
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log info;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  types { text/html html htm; text/plain txt; text/css css; application/json json;\n"
    << "          application/javascript js; text/xml xml; application/octet-stream bin; }\n"
    << "  default_type application/octet-stream;\n"
    << "  log_format peers '$request\\t$status\\t$body_bytes_sent\\t$http_range\\t$connection\\t"
       "$connection_requests';\n"
    << "  access_log " << d << "/access.log peers;\n"
    << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
    << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
    << "  scgi_temp_path " << d << "/tmp/scgi;\n"
    << "  keepalive_requests 100000;\n  keepalive_timeout 60s;\n"
    << "  gzip on;\n  gzip_min_length 1;\n  gzip_http_version 1.0;\n  gzip_proxied any;\n"
    << "  gzip_types text/plain text/css application/json application/javascript text/xml;\n"
    << "  absolute_redirect off;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port() << ";\n    server_name 127.0.0.1;\n"
    << "    root " << docroot() << ";\n"
    << "    location = /__peer_ping { access_log off; return 200 \"ok\\n\"; }\n"
    << "    location /slow/ { alias " << docroot() << "/; limit_rate " << options_.slow_rate << "; }\n"
    << "    location ~ ^/r301/(.*)$ { return 301 /$1$is_args$args; }\n"
    << "    location ~ ^/r302/(.*)$ { return 302 /$1$is_args$args; }\n"
    << "    location ~ ^/to/((?:127\\.0\\.0\\.1|localhost):[0-9]+)/(.*)$ { return 302 http://$1/$2$is_args$args; }\n"
    << "    location = /loop { return 302 /loop; }\n"
    << "  }\n}\n";
  // nginx creates its temporary folders itself but not their parent, so tmp has to exist before it
  // starts.
  if (!WriteFile(Path("tmp/.keep"), "") || !WriteFile(Path("nginx.conf"), c.str())) {
    *error = "cannot write " + Path("nginx.conf");
    return false;
  }
  return true;
}

std::vector<std::string> NginxPeer::Argv() const {
  // The -e option covers messages logged before the configuration has been read.
  return {"/usr/sbin/nginx", "-p", dir() + "/", "-c", Path("nginx.conf"), "-e", error_log_path()};
}

bool NginxPeer::Probe(int fd) const {
  return SendAndExpect(fd, "GET /__peer_ping HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200");
}

std::vector<std::string> NginxPeer::LogFiles() const {
  return {error_log_path(), access_log_path()};
}

std::vector<AccessEntry> NginxPeer::AccessLog() const {
  std::vector<AccessEntry> entries;
  std::istringstream in(ReadFile(access_log_path()));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    // nginx logs an empty variable as "-", so a request without a Range header gets an empty range
    // here.
    for (std::string field; std::getline(parts, field, '\t');)
      fields.push_back(field == "-" ? "" : field);
    if (fields.size() != 6)
      continue;  // a line being written
    AccessEntry entry;
    entry.request = fields[0];
    entry.status = static_cast<int>(ToNumber(fields[1]));
    entry.body_bytes = ToNumber(fields[2]);
    entry.range = fields[3];
    entry.connection = ToNumber(fields[4]);
    entry.connection_requests = ToNumber(fields[5]);
    entries.push_back(entry);
  }
  return entries;
}

// A client can have its response before the log line is written, hence the polling. On time-out
// the entries found so far are returned, so the caller must check the size; there may also be more
// than count.
std::vector<AccessEntry> NginxPeer::WaitAccessLog(size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<AccessEntry> entries = AccessLog();
  while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entries = AccessLog();
  }
  return entries;
}

}  // namespace vocora::testing::peers
