# Host prompt (the panel): requests to connect, sign-in requests, the connection window.

## Connection window: what each connected device does

prompt-row-control = Đang điều khiển
prompt-row-view = Đang xem
prompt-row-files = Đang truyền tệp
prompt-row-console = Dòng lệnh
prompt-row-ports = Chuyển tiếp cổng

## A request to connect to this computer

# $name: the device asking.
prompt-request-control = “{ $name }” muốn điều khiển máy tính này
prompt-request-view = “{ $name }” muốn xem máy tính này
prompt-request-files = “{ $name }” muốn truyền tệp đến máy tính này
prompt-request-console = “{ $name }” muốn mở dòng lệnh trên máy tính này
prompt-request-ports = “{ $name }” muốn chuyển tiếp cổng của máy tính này
# $id: the other device's ID.
prompt-peer-id = ID thiết bị của họ { $id }
prompt-view-to-control = Họ đang xem máy tính này và yêu cầu quyền điều khiển
# Followed by the short code to compare.
prompt-confirm-code = Hãy kiểm tra xem màn hình của họ có hiển thị mã này không:
# $seconds: until the request is declined by itself.
prompt-auto-deny =
    Tự động từ chối sau { $seconds } giây
prompt-accept = Chấp nhận

## A new device signing in to this computer's account

prompt-login-title = Một thiết bị mới “{ $name }” đang đăng nhập vào tài khoản của máy tính này
prompt-login-not-you = Nếu không phải bạn, hãy từ chối và đổi mật khẩu tài khoản
prompt-login-locked = Đã đặt mật khẩu khóa: hãy mở khóa { brand } để cho phép

## Connection window: who is connected

prompt-peer-yours = Một thiết bị của bạn
prompt-peer-temporary = ID thiết bị { $id } · mật khẩu tạm thời
prompt-peer-fixed = ID thiết bị { $id } · mật khẩu cố định
prompt-peer-accepted = ID thiết bị { $id } · được chấp nhận trên máy tính này
prompt-peer-other = ID thiết bị { $id }
prompt-allow-control = Cho phép điều khiển
prompt-allow-control-tip = Cho phép họ dùng bàn phím và chuột của máy tính này
prompt-view-only-tip = Họ có thể xem màn hình nhưng không thể điều khiển
prompt-disconnect-all = Ngắt kết nối tất cả
# $name: the USB device in use.
prompt-row-usb = Thiết bị USB “{ $name }”
# $count: requests waiting behind this one.
prompt-more-requests =
    Thêm { $count } yêu cầu
