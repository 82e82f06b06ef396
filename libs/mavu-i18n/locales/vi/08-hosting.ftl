# Main application: lock password, connection log, this computer as a host, updates.

## Lock password
## A password that protects the app's settings on this computer.

lock-wrong-password = Sai mật khẩu khóa
lock-current-wrong = Mật khẩu khóa hiện tại không đúng
lock-save-failed = Không thể lưu mật khẩu khóa
lock-locked = { brand } đã bị khóa
lock-password = Mật khẩu khóa
lock-unlock = Mở khóa
# $seconds: until the next try is allowed.
lock-wait =
    Quá nhiều lần thử, vui lòng chờ { $seconds } giây
lock-forgot = Quên mật khẩu?
lock-title-set = Đặt mật khẩu khóa
lock-title-change = Đổi mật khẩu khóa
lock-title-disable = Tắt mật khẩu khóa
lock-title-forgot = Quên mật khẩu khóa
# $min: the least number of characters.
lock-hint-new = Mật khẩu mới (ít nhất { $min } ký tự)
lock-hint-repeat = Nhập lại mật khẩu mới
lock-hint-current = Mật khẩu hiện tại
lock-hint-new-password = Ít nhất { $min } ký tự
lock-set-caption = Mật khẩu khóa ngăn người khác mở { brand } và thay đổi cài đặt của ứng dụng trên máy tính này.
lock-forgot-body = Không thể khôi phục mật khẩu khóa. Để đặt lại, hãy đăng xuất khỏi tài khoản của bạn trên máy tính này.
lock-sign-out-body = Đăng xuất sẽ xóa mật khẩu khóa và gỡ máy tính này khỏi tài khoản của bạn. Sau đó bạn có thể đăng nhập lại.
lock-ok = OK
lock-reset-sign-out = Đăng xuất và đặt lại
lock-too-short = Mật khẩu khóa phải có ít nhất { $min } ký tự
lock-on = Mật khẩu khóa đang bật
lock-turn-off = Tắt
lock-change = Thay đổi
lock-set = Đặt
lock-notify-connections = Thông báo cho tôi về các kết nối khi đang khóa
lock-security-note = Mật khẩu khóa bảo vệ cài đặt của ứng dụng này. Nó không thay thế mật khẩu kết nối.

## Connection log

log-not-me-own = Nếu đó không phải bạn, hãy đổi mật khẩu tài khoản và xóa các thiết bị bạn không nhận ra.
# $peer: the device in question.
log-not-me-removed = Đã xóa “{ $peer }” khỏi tài khoản của bạn
log-not-me-disconnected = Đã ngắt kết nối “{ $peer }”
# $via: how it was allowed, e.g. “Temporary password”.
log-other-account-via = Tài khoản khác · { $via }
log-not-me = Không phải tôi
log-title = Nhật ký kết nối
log-show-all = Hiện tất cả
log-load-more = Tải thêm
log-demo-office = PC văn phòng
log-remove-title = Xóa “{ $peer }” khỏi tài khoản của bạn?
log-remove-body = Thiết bị sẽ bị đăng xuất và không thể dùng tài khoản của bạn cho đến khi đăng nhập lại.
# $host: the device it is connected to.
log-disconnect-title = Ngắt kết nối “{ $peer }”?
log-disconnect-body-fixed = Thiết bị vẫn có thể kết nối đến “{ $host }” bằng mật khẩu cố định. Hãy đổi mật khẩu đó để chặn thiết bị này.
log-disconnect-body = Kết nối của thiết bị đến “{ $host }” sẽ kết thúc ngay.
log-empty = Chưa có kết nối nào
log-other-account = Tài khoản khác
log-ending = Đang kết thúc…
log-ongoing = Đang diễn ra
# Date and time of a log entry. $month: 1 to 12; $day: day of the month; $time: e.g. 14:05.
log-when =
    { $day } { $month ->
        [1] thg 1
        [2] thg 2
        [3] thg 3
        [4] thg 4
        [5] thg 5
        [6] thg 6
        [7] thg 7
        [8] thg 8
        [9] thg 9
        [10] thg 10
        [11] thg 11
       *[12] thg 12
    }, { $time }
# The same with the year, for entries of earlier years.
log-when-year =
    { $day } { $month ->
        [1] thg 1
        [2] thg 2
        [3] thg 3
        [4] thg 4
        [5] thg 5
        [6] thg 6
        [7] thg 7
        [8] thg 8
        [9] thg 9
        [10] thg 10
        [11] thg 11
       *[12] thg 12
    }, { $year }, { $time }
log-duration-under-minute = Chưa đến một phút
log-duration-minutes = { $minutes } phút
log-duration-hours = { $hours } giờ
log-duration-hours-minutes = { $hours } giờ { $minutes } phút

## This computer as a host: status

hp-off = Truy cập từ xa đang tắt
hp-controlled-by = Đang được “{ $peer }” điều khiển
hp-viewed-by = Đang được “{ $peer }” xem
# $count: open connections to this computer.
hp-connections =
    { $count } kết nối
hp-no-server = Không thể kết nối đến máy chủ
hp-update-required = Cần cập nhật
hp-ready = Sẵn sàng nhận kết nối
# $name: the file; $place: place-desktop or place-downloads.
hp-file-received = Đã nhận “{ $name }” vào { $place }
hp-no-response = Dịch vụ nền không phản hồi
hp-fixed-saved = Đã lưu mật khẩu cố định
hp-fixed-cleared = Đã xóa mật khẩu cố định
hp-no-agent = Dịch vụ nền không chạy
hp-on-connecting = Đang bật…
hp-turned-off = Truy cập từ xa đã bị tắt

## This computer as a host: macOS permissions

hp-perm-screen = Ghi màn hình
hp-perm-accessibility = Trợ năng
hp-perm-missing = Chưa được cho phép
hp-perm-ok = Đã cho phép
hp-open-settings = Mở Cài đặt hệ thống
hp-perm-screen-add = Nếu { brand } không có trong danh sách, hãy nhấp “+” và thêm ứng dụng.

## This computer as a host: not connected to the server

hp-connecting = Đang kết nối đến máy chủ…
hp-why-network = Hãy kiểm tra xem máy tính này có kết nối mạng không
hp-why-server = Máy chủ có thể tạm thời không khả dụng
hp-why-proxy = Proxy hoặc tường lửa có thể đang chặn kết nối
hp-why-update = Phiên bản này có thể đã quá cũ, hãy cập nhật { brand }
hp-retrying = Đang thử lại…
hp-turn-on = Bật

## Updates

# Sample release notes for screenshots.
upd-demo-notes = Kết nối nhanh hơn và sửa lỗi.
# $percent: 0 to 100.
upd-downloading = Đang tải xuống… { $percent }%
upd-installing = Đang cài đặt bản cập nhật…
upd-installing-tip = { brand } sẽ tự khởi động lại khi hoàn tất.
upd-failed-restored = Cập nhật thất bại nên phiên bản trước đã được khôi phục
upd-failed = Cập nhật thất bại
upd-installed = Đã cài đặt bản cập nhật
upd-reopen = Mở lại { brand }
upd-reopen-tip = Mở lại để bắt đầu dùng phiên bản mới
upd-available = Có bản cập nhật
upd-install-title = Cài đặt bản cập nhật?
# $version: the new version.
upd-install-body = Phiên bản { $version } đã sẵn sàng để cài đặt.
upd-install-closes = Các kết nối đang mở sẽ bị đóng.
upd-install-restart = Cài đặt và khởi động lại
upd-new-version = Phiên bản mới { $version }
upd-update = Cập nhật
upd-required-title = Cần cập nhật
upd-later = Để sau
# Small badge in the title bar.
upd-pill = Cập nhật
upd-apply-tip = Nhấp để cài đặt bản cập nhật
upd-service-not-running = Dịch vụ nền không chạy nên không thể cài đặt bản cập nhật
upd-checking = Đang kiểm tra bản cập nhật…
upd-updated-to = Đã cập nhật lên { $version }
upd-update-to = Cập nhật lên { $version }
upd-check-failed = Không thể kiểm tra bản cập nhật
upd-up-to-date = { brand } đã là phiên bản mới nhất
upd-check = Kiểm tra bản cập nhật
upd-auto = Tự động cài đặt bản cập nhật
upd-auto-tip = Bản cập nhật được cài đặt khi không có ai đang kết nối
upd-failed-error = Cập nhật thất bại: { $error }
upd-no-confirmation = Bản cập nhật không báo lại rằng đã hoàn tất
upd-windows-by-service = Trên Windows, dịch vụ nền sẽ cài đặt bản cập nhật
