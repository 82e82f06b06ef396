# Account service errors, sign-in through the web browser, connection history.

# The product name. Used inside many other messages.
brand = Mavu Remote

## Account service errors
## Shown when signing in, signing up or managing the account fails.

account-invalid-credentials = Email hoặc mật khẩu không đúng
account-email-not-confirmed = Email của bạn chưa được xác minh
account-user-exists = Email này đã được đăng ký
account-weak-password = Mật khẩu quá ngắn: hãy dùng ít nhất 6 ký tự
account-bad-code = Mã xác minh không đúng hoặc đã hết hạn
account-rate-limited = Quá nhiều lần thử, vui lòng thử lại sau
account-session-expired = Phiên đăng nhập đã hết hạn, vui lòng đăng nhập lại
account-clock = Giờ trên thiết bị này không đúng, hãy chỉnh lại giờ hệ thống
# $error: the network error, in the system's words.
account-network = Không thể kết nối đến dịch vụ tài khoản: { $error }
# $detail: the message the service returned.
account-service-error = Dịch vụ tài khoản trả về lỗi: { $detail }
account-no-session = Bạn chưa đăng nhập, hãy đăng nhập trước
account-bad-user-id = ID người dùng không hợp lệ
account-unknown-result = Dịch vụ tài khoản trả về kết quả không mong đợi
# $error: why the reply could not be read.
account-bad-data = Dịch vụ tài khoản gửi phản hồi không đọc được: { $error }
account-name-length = Tên trống hoặc quá dài
account-bad-request-id = ID yêu cầu không hợp lệ
account-request-expired = Yêu cầu đăng nhập này đã hết hạn
# $status: the status code the service answered with.
account-presence-failed = Không thể cập nhật trạng thái trực tuyến của thiết bị này ({ $status })
account-login-denied = Yêu cầu đăng nhập đã bị từ chối
# $error: why sending failed.
account-code-send-failed = Không thể gửi mã xác minh: { $error }

## Sign-in through the web browser (Google, Apple and other providers)

oauth-cancelled = Đã hủy đăng nhập
oauth-timeout = Đăng nhập mất quá nhiều thời gian, vui lòng thử lại
oauth-denied = Đăng nhập bị từ chối
# $provider: the sign-in provider, e.g. Google.
oauth-not-enabled = Không thể đăng nhập bằng { $provider }
oauth-state-mismatch = Phản hồi đăng nhập không khớp với yêu cầu này, vui lòng thử lại
# $error: why the app couldn't wait for the browser.
oauth-cannot-listen = Không thể chuẩn bị nhận kết quả đăng nhập từ trình duyệt: { $error }
oauth-wait-error = Đã xảy ra lỗi khi chờ trình duyệt: { $error }
oauth-no-result = Trình duyệt không trả về kết quả đăng nhập
oauth-signup-disabled = Hiện không thể tạo tài khoản mới theo cách này
oauth-no-email = Nhà cung cấp không chia sẻ địa chỉ email
# $detail: the provider's explanation.
oauth-failed = Đăng nhập thất bại: { $detail }
oauth-incomplete = Chưa hoàn tất đăng nhập
oauth-expired = Liên kết đăng nhập đã hết hạn, hãy bắt đầu lại
oauth-cannot-open-browser = Không thể mở trình duyệt web: { $error }
# Web page shown in the browser once the sign-in is done.
oauth-page-done-title = Bạn đã đăng nhập
oauth-page-done = Bạn đã đăng nhập vào { brand }. Bạn có thể đóng trang này và quay lại ứng dụng.
# Web page shown in the browser when the sign-in failed.
oauth-page-failed-title = Đăng nhập thất bại
oauth-page-failed = Không thể đăng nhập vào { brand }. Hãy đóng trang này và thử lại trong ứng dụng.

## Connection history
## One entry per connection: who connected, to which device, how.

# Stands in for a device that is no longer on the account.
connlog-gone = Thiết bị đã bị xóa
connlog-kind-control = Điều khiển từ xa
connlog-kind-view = Xem màn hình
connlog-kind-files = Truyền tệp
connlog-kind-console = Dòng lệnh
connlog-kind-ports = Chuyển tiếp cổng
# $peer: the device that connected; $host: the device it connected to.
connlog-activity-control = { $peer } đã điều khiển { $host }
connlog-activity-view = { $peer } đã xem màn hình của { $host }
connlog-activity-files = { $peer } đã truyền tệp với { $host }
connlog-activity-console = { $peer } đã mở dòng lệnh trên { $host }
connlog-activity-ports = { $peer } đã chuyển tiếp cổng của { $host }
# How the connection was allowed.
connlog-via-account = Cùng tài khoản
connlog-via-temporary = Mật khẩu tạm thời
connlog-via-fixed = Mật khẩu cố định
connlog-via-approval = Được chấp nhận trên thiết bị
connlog-via-resume = Kết nối được nối lại
