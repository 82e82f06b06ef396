// Connectors over one route and the race over all planned attempts.
#include "mavu_net/route.hpp"

namespace mavu_net::route {

std::vector<SocketAddr> resolve_direct_blocking(std::string_view, uint32_t, bool, const RouteSettings&) {
  throw IoError(IoKind::other, "not yet built");
}
mavu_base::rt::awaitable<std::vector<SocketAddr>> resolve_direct(std::string, uint32_t, RouteSettings) {
  throw IoError(IoKind::other, "not yet built");
  co_return std::vector<SocketAddr>{};
}
std::vector<SocketAddr> lookup_blocking(std::string_view, uint16_t, bool, const Via&, const RouteSettings&) {
  throw IoError(IoKind::other, "not yet built");
}
TcpStream connect_addr_blocking(std::string_view, uint16_t, const SocketAddr&, const Via&, Deadline,
                                const RouteSettings&) {
  throw IoError(IoKind::other, "not yet built");
}
std::pair<std::shared_ptr<void>, Via> connect_any_blocking_erased(std::string, uint16_t, bool,
                                                                  std::chrono::milliseconds,
                                                                  Finish<std::shared_ptr<void>>,
                                                                  const RouteSettings&) {
  throw IoError(IoKind::other, "not yet built");
}
RaceSchedule::RaceSchedule(std::vector<Attempt> attempts, Deadline start, Deadline deadline)
    : attempts_(std::move(attempts)), start_(start), deadline_(deadline) {}
std::vector<size_t> RaceSchedule::start_due(Deadline) { return {}; }
void RaceSchedule::failed() {}
Deadline RaceSchedule::wake_at() const { return deadline_; }
mavu_base::rt::awaitable<boost::asio::ip::tcp::socket> connect_tcp(std::string, uint16_t, Via, bool,
                                                                   RouteSettings) {
  throw IoError(IoKind::other, "not yet built");
  co_return boost::asio::ip::tcp::socket(co_await boost::asio::this_coro::executor);
}
std::vector<uint8_t> dns_query(std::string_view, uint16_t, bool) { throw IoError(IoKind::other, "not yet built"); }
std::optional<std::vector<SocketAddr>> dns_answer(const uint8_t*, size_t, uint16_t, bool) { return std::nullopt; }

}  // namespace mavu_net::route
