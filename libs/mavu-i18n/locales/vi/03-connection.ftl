# Network path of a connection, connecting through the server, signing in to the
# remote device, connecting and a running session on the controller, errors in
# plain words, port forwarding on the controller, refusal by the server at sign-on.

## Network path of a connection
## Shown in the connection details; "P2P" means a direct peer-to-peer path.

route-lan = LAN trực tiếp
route-lan-proxy = LAN trực tiếp (qua proxy cục bộ)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, qua proxy cục bộ)
route-punched = P2P (xuyên NAT)
route-punched-proxy = P2P (xuyên NAT, qua proxy cục bộ)
route-relay = Trung chuyển
route-relay-proxy = Trung chuyển (qua proxy cục bộ)

## Relay sites

relay-site-cn-sh = Thượng Hải, Trung Quốc

## Connecting through the server

signal-lost = Mất kết nối đến máy chủ
signal-cannot-connect = Không thể kết nối đến máy chủ
signal-version-mismatch = Phiên bản { brand } này đã quá cũ, hãy cập nhật
signal-update-required = Phiên bản { brand } này không còn được hỗ trợ. Hãy cập nhật để tiếp tục kết nối.
signal-identity-refused = Máy chủ không chấp nhận danh tính của thiết bị này
# $message: the server's reason.
signal-refused = Máy chủ đã từ chối kết nối: { $message }
peer-no-response = Thiết bị từ xa không phản hồi
peer-no-reply = Thiết bị từ xa không trả lời kịp thời
connect-unknown-device = Không có thiết bị nào có ID này
connect-offline = Thiết bị đang ngoại tuyến
connect-rejected = Thiết bị đã từ chối kết nối
connect-rate-limited = Quá nhiều lần thử kết nối, vui lòng thử lại sau
connect-self = Đây là ID của chính thiết bị này
connect-key-changed = Danh tính của thiết bị từ xa đã thay đổi. Chỉ kết nối nếu bạn biết lý do.

## Refusal by the server at sign-on

account-reject-bad-cert = Máy chủ không chấp nhận chứng chỉ của thiết bị này
account-reject-clock = Giờ trên thiết bị này không đúng, hãy chỉnh lại giờ hệ thống
account-reject-expired = Phiên đăng nhập đã hết hạn, vui lòng đăng nhập lại
account-reject-wrong-account = Thiết bị này thuộc về một tài khoản khác
account-reject-not-bound = Thiết bị này chưa được liên kết với tài khoản nào
account-reject-disabled = Tài khoản này đã bị vô hiệu hóa

## Signing in to the remote device

auth-resume-expired = Phiên đã hết hạn, hãy kết nối lại
auth-approval-denied = Bên từ xa đã từ chối kết nối hoặc không phản hồi
auth-password-wrong = Sai mật khẩu
auth-refused = Thiết bị từ xa đã từ chối kết nối
# $kind: the kind of connection, e.g. “Port forwarding”.
auth-peer-too-old-for = Thiết bị từ xa cần phiên bản { brand } mới hơn để dùng { $kind }
auth-password-needed = Nhập mật khẩu của thiết bị từ xa
# $seconds: how long to wait.
auth-too-many-tries = Quá nhiều lần thử, vui lòng thử lại sau { $seconds } giây
auth-no-password = Thiết bị từ xa chưa đặt mật khẩu
auth-peer-identity-failed = Không thể xác minh danh tính của thiết bị từ xa

## Connecting, on the controller

status-connecting = Đang kết nối…
status-connecting-server = Đang kết nối đến máy chủ…
status-finding-device = Đang tìm thiết bị…
# $name: the remote device's name.
status-connecting-to = Đang kết nối đến “{ $name }”…
status-waiting-approval = Đang chờ bên kia chấp nhận…
status-checking-password = Đang kiểm tra mật khẩu…
status-checking-account = Đang kiểm tra tài khoản…
status-waiting-picture = Đang chờ hình ảnh…

## A running session, on the controller

session-disconnected = Đã ngắt kết nối
session-control-closed = Kết nối đã đóng
session-drops-at-once = Kết nối bị ngắt ngay khi bắt đầu. Hãy kiểm tra mạng hoặc tường lửa.
session-host-updating = Máy tính từ xa đang cập nhật { brand } và sẽ sớm trở lại
session-no-decoder = Thiết bị này không thể giải mã video của máy tính từ xa
session-undecodable = Không thể giải mã video từ máy tính từ xa
session-no-picture = Không nhận được hình ảnh từ máy tính từ xa
session-picture-dropping = Hình ảnh đang bị mất khung hình, mạng quá chậm
session-picture-other-way = Hình ảnh không đến được, đang thử đường khác
session-picture-dropped = Hình ảnh đã ngừng truyền đến
session-privacy-old-host = Phiên bản trên máy tính từ xa không hỗ trợ màn hình riêng tư
controller-ended = Kết nối đã kết thúc
connection-lost = Đã mất kết nối

## Errors in plain words

error-generic = Đã xảy ra lỗi
error-retry = Đã xảy ra lỗi, vui lòng thử lại
error-permission = Không có quyền
error-not-found = Không tìm thấy
error-disk-full = Ổ đĩa đã đầy
error-exists = Đã tồn tại
error-timeout = Quá thời gian chờ
error-peer-offline = Thiết bị kia đang ngoại tuyến
error-unreachable = Không thể kết nối đến thiết bị kia
error-refused = Kết nối bị từ chối

## Port forwarding, on the controller

# $port: a port on this computer.
ports-local-in-use = Cổng { $port } đã được sử dụng trên máy tính này
ports-local-denied = Không được phép dùng cổng { $port } trên máy tính này
ports-local-failed = Không thể mở cổng { $port } trên máy tính này: { $error }
ports-host-no-response = Máy tính từ xa không phản hồi
ports-host-closed = Máy tính từ xa đã đóng chuyển tiếp
ports-closed = Chuyển tiếp đã đóng
ports-link-timeout = Kết nối được chuyển tiếp đã quá thời gian chờ
ports-unsupported = Máy tính từ xa không hỗ trợ chuyển tiếp cổng
