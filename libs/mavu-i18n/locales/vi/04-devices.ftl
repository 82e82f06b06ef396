# Main application: my devices and port forwarding.

## Navigation and favorites

nav-assist = Hỗ trợ từ xa
fav-title = Yêu thích
fav-add = Thêm vào mục yêu thích
fav-remove = Xóa khỏi mục yêu thích
fav-forget-password = Quên mật khẩu đã lưu

## My devices: the list

dev-no-match = Không có thiết bị nào khớp với tìm kiếm của bạn
dev-badge-more = Thêm
# Ways into a device, shown on its card.
dev-entry-files = Tệp
dev-entry-view = Xem
dev-entry-ports = Cổng
# $label: one of the entries above; $count: how many are open.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Sao chép ID thiết bị
dev-remove-from-account = Xóa khỏi tài khoản
dev-change-fixed-password = Đổi mật khẩu cố định
dev-set-fixed-password = Đặt mật khẩu cố định
dev-hosting-off = Truy cập từ xa đang tắt
dev-hosting-on = Truy cập từ xa đang bật
dev-signed-out-note = Đăng nhập để xem các thiết bị trong tài khoản của bạn tại đây.
dev-sign-in-up = Đăng nhập hoặc đăng ký
# $total: number of devices on the account.
dev-count =
    { $total } thiết bị
# $total: number of devices; $online: how many of them are online.
dev-count-online =
    { $total } thiết bị · { $online } trực tuyến
dev-refreshing = Đang làm mới…
dev-refresh = Làm mới
dev-offline = Ngoại tuyến
dev-online = Trực tuyến
dev-checking = Đang kiểm tra…
dev-status-unknown = Không rõ trạng thái
dev-show-window = Hiện cửa sổ
dev-show-all-count = Hiện tất cả ({ $count })
# $count: forwarded ports that are on for this device.
dev-ports-open =
    Đã chuyển tiếp { $count } cổng
dev-empty-note = Các thiết bị bạn đăng nhập bằng tài khoản của mình sẽ hiện ở đây.

## My devices: device details

dev-config = Cấu hình
dev-info-model = Kiểu máy
dev-info-system = Hệ thống
dev-info-cpu = Bộ xử lý
dev-info-gpu = Đồ họa
dev-info-memory = Bộ nhớ
dev-info-screens = Màn hình
dev-info-mac = Địa chỉ MAC
dev-info-hostname = Tên máy tính
dev-info-version = Phiên bản { brand }
# Goes between the items of a list, e.g. two display sizes.
dev-list-separator = { ", " }
# $name: the device's name.
dev-remove-title = Xóa “{ $name }” khỏi tài khoản của bạn?
dev-remove-body = Thiết bị vẫn được cài đặt nhưng sẽ không hiện trong tài khoản của bạn cho đến khi đăng nhập lại.
# $peer: the device that is connected to it.
dev-in-use = Đang được { $peer } sử dụng
# $device: the device whose connection was to be ended.
dev-end-failed = Không thể kết thúc kết nối trên “{ $device }”
dev-end-update = Hãy cập nhật { brand } trên “{ $device }” để có thể kết thúc các kết nối của nó từ đây
dev-end-offline = “{ $device }” đang ngoại tuyến
dev-end-gone = Kết nối đó đã kết thúc
dev-details = Chi tiết

## My devices: phones and tablets

dev-phones = Điện thoại và máy tính bảng
dev-control-only = Có thể điều khiển, không thể bị điều khiển
dev-phone-note = Điện thoại và máy tính bảng trong tài khoản của bạn có thể điều khiển máy tính của bạn, nhưng bản thân chúng không thể bị điều khiển.
# $date: when it was last used.
dev-phone-last = Sử dụng lần cuối { $date }
dev-remove-phone-body = Điện thoại hoặc máy tính bảng này sẽ bị đăng xuất khỏi tài khoản của bạn.

## Port forwarding: presets and examples

pf-preset-rdp = Máy tính Từ xa (RDP)
pf-preset-web = Trang web
pf-preset-web-port = Trang web (cổng { $port })
pf-demo-screen-sharing = Chia sẻ màn hình
pf-demo-nas = Trang quản trị NAS
pf-test-rule = Thử chuyển tiếp (cổng { $port })
# Name given to a forwarding that the user didn't name.
pf-default-name = Cổng { $port }
pf-open-browser = Mở trong trình duyệt
pf-open-screen-sharing = Mở Chia sẻ màn hình
pf-open-rdp = Mở Máy tính Từ xa
# $target: address and port on the remote side; $device: the remote device; $local: the address on this computer.
pf-sentence = { $target } trên “{ $device }” có thể truy cập tại { $local } trên máy tính này
# $address: the local address to connect to.
pf-hint-rdp-mac = Trong Windows App (Microsoft Remote Desktop), hãy thêm một PC với địa chỉ { $address }
pf-hint-rdp-win = Trong Kết nối Máy tính Từ xa, hãy kết nối đến { $address }
pf-hint-ssh = Kết nối bằng: ssh -p { $port } localhost
pf-hint-vnc = Trong trình xem VNC, hãy kết nối đến { $address }

## Port forwarding: the page of one device

pf-page-intro = Sử dụng các dịch vụ trên “{ $name }” như thể chúng đang chạy trên máy tính này.
pf-page-info = Các cổng được chuyển tiếp hoạt động khi ứng dụng này đang mở và thiết bị từ xa đang trực tuyến.
pf-idle = Không sử dụng
# $route: the network path, e.g. “P2P (IPv6)”.
pf-connected = Đã kết nối · { $route }
# $ms: round-trip time in milliseconds.
pf-connected-rtt = Đã kết nối · { $route } · { $ms } ms
pf-update-host = Không thể cập nhật thiết bị từ xa: { $error }
pf-retrying = Đang thử lại…
pf-add = Thêm chuyển tiếp
pf-device-offline = Thiết bị ngoại tuyến
pf-empty = Chưa có cổng nào được chuyển tiếp
# $name: a preset's name; $port: its port.
pf-add-preset-tip = Chuyển tiếp { $name } (cổng { $port })
pf-off = Tắt
pf-waiting = Đang chờ thiết bị…
pf-paused = Tạm dừng trong khi “{ $device }” ngoại tuyến
pf-resume = Tiếp tục
pf-ready = Sẵn sàng
# $count: open connections; $down and $up: data received and sent, already formatted.
pf-traffic =
    { $count } kết nối · ↓ { $down } · ↑ { $up }
pf-edit = Sửa
pf-turn-off = Tắt
pf-turn-on = Bật
pf-copy-local = Sao chép địa chỉ cục bộ
pf-delete-title = Xóa “{ $name }”?

## Port forwarding: adding and editing

pf-host-required = Nhập địa chỉ từ xa
pf-port-range = Nhập cổng từ 1 đến 65535
pf-local-range = Nhập cổng cục bộ từ 1 đến 65535
pf-local-taken = Cổng { $port } đã được sử dụng trên máy tính này
pf-edit-title = Sửa chuyển tiếp
pf-add-title = Thêm chuyển tiếp
pf-custom = Tùy chỉnh
pf-name-hint = Tên (không bắt buộc)
pf-remote-address = Địa chỉ từ xa
pf-remote-address-tip = Địa chỉ theo cách thiết bị từ xa nhìn thấy. Dùng localhost cho dịch vụ trên chính thiết bị đó.
pf-remote-port = Cổng từ xa
pf-local-port = Cổng cục bộ
# $value: an example entry.
pf-example = Ví dụ: { $value }
# $local: the local port; $target: where it leads on the remote side.
pf-summary = localhost:{ $local } đến { $target }

## Port forwarding: overview and quitting

pf-turn-all-off = Tắt tất cả
pf-overview-info = Chuyển tiếp cổng giúp truy cập các dịch vụ trên thiết bị từ xa của bạn từ máy tính này.
pf-none-on = Không có chuyển tiếp nào đang bật
# $count: forwardings that are on.
pf-quit-title =
    { $count } chuyển tiếp vẫn đang bật
pf-quit-body = Khi thoát, chuyển tiếp cổng sẽ bị tắt. Thay vào đó, bạn có thể để ứng dụng tiếp tục chạy nền.
pf-keep-running = Tiếp tục chạy
pf-quit-stop = Dừng và thoát
