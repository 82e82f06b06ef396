# Texts sent by the host and shown on the controller; console; port forwarding
# checked on the host; screen capture and virtual displays.

## Sent by the host, shown on the controller

host-ended = Máy tính từ xa đã kết thúc kết nối
# $device: the device whose user ended it.
host-ended-by-device = Bị “{ $device }” ngắt kết nối
host-no-video = Máy tính từ xa không thể bắt đầu mã hóa video, hãy kết nối lại
host-no-user = Không có người dùng nào đăng nhập trên máy tính từ xa
# $kind: the kind of connection, e.g. “Console”.
host-kind-unsupported = Máy tính từ xa không hỗ trợ { $kind }
host-view-only-refused = Không khả dụng ở chế độ chỉ xem
host-view-only-forced = Máy tính từ xa chỉ cho phép xem
host-control-denied = Bên từ xa đã từ chối yêu cầu điều khiển hoặc không phản hồi
host-switched-to-view = Bên từ xa đã chuyển sang chế độ chỉ xem
host-switched-to-control = Bên từ xa đã cho phép bạn điều khiển
host-mac-no-gamepad = Tay cầm chơi game chưa được hỗ trợ trên máy chủ Mac
host-no-gamepad-driver = Trình điều khiển tay cầm chơi game chưa được cài đặt trên máy tính từ xa
host-mac-no-privacy = Màn hình riêng tư chưa được hỗ trợ trên máy chủ Mac
host-vd-no-driver-installed = Trình điều khiển màn hình ảo chưa được cài đặt trên máy tính từ xa
host-vd-no-driver = Không có trình điều khiển màn hình ảo nào trên máy tính từ xa
host-vd-unsupported-system = Hệ thống của máy tính này không hỗ trợ màn hình ảo
host-vd-unsupported = Không hỗ trợ màn hình ảo
host-vd-busy = Màn hình ảo đang bận, vui lòng thử lại sau giây lát
host-vd-in-use = Một kết nối khác đang dùng màn hình ảo
host-vd-installing = Đang cài đặt trình điều khiển màn hình ảo, vui lòng thử lại sau giây lát
host-mac-screen-permission = Máy Mac kia chưa cho phép { brand } ghi màn hình. Trên máy Mac đó: Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Ghi màn hình & âm thanh hệ thống → bật { brand }.
host-mac-input-permission = Máy Mac kia không nhận bàn phím và chuột của bạn. Trên máy Mac đó: Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Trợ năng → bật { brand }.

## Privacy screen

# Shown on the host's own screen while the privacy screen is on.
privacy-notice = Máy tính này đang được sử dụng từ xa. Màn hình được ẩn để bảo vệ quyền riêng tư.
privacy-unsupported = Màn hình riêng tư không khả dụng: { $error }

## Console on the host

console-no-user = Không có người dùng nào đăng nhập trên máy tính từ xa nên không thể mở dòng lệnh
console-cannot-start = Không thể khởi động dòng lệnh
console-cannot-start-pty = Không thể khởi động dòng lệnh (openpty)
console-cannot-start-as-user = Không thể khởi động dòng lệnh với tư cách người dùng đã đăng nhập
console-powershell-failed = Không thể khởi động PowerShell: { $error }

## Port forwarding, checked on the host

ports-port-zero = Cổng không thể là 0
ports-bad-target = Địa chỉ đích không hợp lệ
# $host: the host name that was looked up.
ports-host-not-found = Máy tính từ xa không tìm thấy “{ $host }”
ports-resolve-timeout = Máy tính từ xa đã quá thời gian chờ khi tra cứu “{ $host }”
ports-target-not-allowed = Không thể chuyển tiếp địa chỉ này
ports-nothing-listening = Không có gì đang chạy trên cổng { $port } của máy tính từ xa
# $target: address and port; $error: the system's error.
ports-connect-failed = Máy tính từ xa không thể kết nối đến { $target }: { $error }
ports-connect-timeout = Máy tính từ xa đã quá thời gian chờ khi kết nối đến { $target }

## Screen capture and virtual displays

screen-recording-unavailable = Chưa được cấp quyền ghi màn hình hoặc tính năng này không khả dụng: { $error }
# Name of a virtual display. $number: 1, 2, ...
vd-name = Màn hình ảo { brand } { $number }
vd-driver-not-bundled = Trình điều khiển màn hình ảo không có trong bản cài đặt này
vd-driver-declined = Việc cài đặt trình điều khiển màn hình ảo đã bị từ chối
# $class: the system class that is missing.
vd-mac-unsupported = Hệ thống của máy Mac này không hỗ trợ màn hình ảo (không có { $class })
vd-create-failed = Không thể tạo màn hình ảo
vd-bad-resolution = Độ phân giải màn hình ảo không hợp lệ
vd-size-refused = Màn hình ảo không chấp nhận { $width }×{ $height }
vd-did-not-appear = Màn hình ảo không xuất hiện
