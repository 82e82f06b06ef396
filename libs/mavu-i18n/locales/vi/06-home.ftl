# Main application: start screen, settings, sign-in, tray and notifications.

## Account: signing in on a new device

acct-wait-approval-info = Hãy phê duyệt lần đăng nhập này trên một thiết bị đã đăng nhập vào tài khoản của bạn.
acct-code-new-device = Đây là thiết bị mới. Hãy nhập mã chúng tôi đã gửi đến email của bạn.
acct-code-sign-up = Nhập mã chúng tôi đã gửi đến email của bạn để hoàn tất đăng ký.
acct-removed = Thiết bị này đã bị xóa khỏi tài khoản của bạn
acct-host-left = Máy tính này không còn thuộc tài khoản của bạn
acct-oauth-signing-in = Đang đăng nhập…
# $provider: the sign-in provider, e.g. Google.
acct-oauth-continue = Tiếp tục đăng nhập bằng { $provider } trong trình duyệt
acct-oauth-return = Quay lại đây khi bạn hoàn tất
acct-oauth-button = Tiếp tục với { $provider }
# Between the email form and the provider buttons.
acct-or = hoặc

## Tray and menu bar

tray-still-running = { brand } vẫn đang chạy
tray-hidden-balloon = { brand } vẫn chạy nền. Các thiết bị khác vẫn có thể kết nối.
# $place: “menubar” on a Mac, “tray” elsewhere; $this: “mac” or “pc”.
tray-note-body =
    { brand } vẫn chạy trên { $place ->
        [menubar] thanh menu
       *[tray] khay hệ thống
    } và người khác vẫn có thể kết nối đến { $this ->
        [mac] máy Mac này
       *[pc] máy tính này
    }. Nhấp vào biểu tượng của ứng dụng ở đó để mở.
tray-hosting-on = Truy cập từ xa đang bật

## Settings

# $place: “menubar” on a Mac, “tray” elsewhere.
settings-close-to-tray =
    Tiếp tục chạy trên { $place ->
        [menubar] thanh menu
       *[tray] khay hệ thống
    } khi đóng cửa sổ
settings-autostart = Khởi động { brand } khi máy tính này khởi động
settings-tab-general = Chung
settings-tab-security = Bảo mật
settings-tab-about = Giới thiệu
settings-share-wallpaper = Hiển thị hình nền cho các thiết bị từ xa
settings-appearance = Giao diện
settings-theme-system = Theo hệ thống
settings-theme-light = Sáng
settings-theme-dark = Tối
settings-cmd-as-ctrl = Dùng ⌘ Command làm Ctrl
settings-cmd-as-ctrl-tip = Khi bạn điều khiển máy tính Windows hoặc Linux từ máy Mac này, ⌘ Command hoạt động như Ctrl, nên ⌘C và ⌘V vẫn sao chép và dán như bình thường.
settings-host-permissions = Những gì người khác được phép làm trên máy tính này
settings-identity = Danh tính thiết bị
settings-copy-identity = Sao chép khóa danh tính
settings-logs = Nhật ký
settings-open-logs = Mở thư mục nhật ký

## Start screen: notices and windows

# $name: the device that is signing in.
home-login-request = “{ $name }” muốn đăng nhập vào tài khoản của bạn
home-login-request-sub = Chỉ cho phép nếu đó là thiết bị của chính bạn
home-cert-renewing = Đang gia hạn chứng chỉ của thiết bị này…
# Window titles. $name: the remote device.
home-title-files = Tệp trên { $name }
home-title-console = Dòng lệnh trên { $name }
home-title-view = Đang xem { $name }
home-title-control = Đang điều khiển { $name }
home-window-failed = Không thể mở cửa sổ: { $error }
home-enter-id = Nhập ID thiết bị
# $title: the window that closed.
home-crashed = “{ $title }” đã đóng đột ngột
home-reopen = Mở lại
home-crash-report = Gửi báo cáo sự cố?
home-crash-report-sub = Báo cáo giúp chúng tôi khắc phục sự cố. Báo cáo không chứa tệp hay nội dung màn hình.
home-send = Gửi
home-dont-send = Không gửi
home-settings-menu = Cài đặt
home-sign-in-up = Đăng nhập hoặc đăng ký
home-login-waiting = Đang chờ phê duyệt…
home-login-confirm-email = Kiểm tra email để xác nhận đó là bạn
home-login-new-device = Thiết bị mới: hãy xác nhận đó là bạn
home-login-title = Đăng nhập vào { brand }

## Start screen: connecting to a remote device

home-control-remote = Điều khiển thiết bị từ xa
home-password-optional-note = Nếu không có mật khẩu, bên kia sẽ được yêu cầu chấp nhận
home-device-id = ID thiết bị
home-password-optional = Mật khẩu (không bắt buộc)
home-trust-new-key = Tin cậy danh tính mới và kết nối
home-recent = Gần đây
home-remote-computer = Máy tính từ xa
home-recent-forget = Xóa khỏi danh sách gần đây
home-recent-connect-saved = Kết nối bằng mật khẩu đã lưu
home-recent-fill = Điền ID

## Start screen: a request to connect to this computer

# $kind: control, view, files, console or ports (control when unknown);
# $name: the device asking; $this: “mac” or “pc”.
home-approval-title =
    { $kind ->
       *[control] “{ $name }” muốn điều khiển { $this ->
            [mac] máy Mac này
           *[pc] máy tính này
        }
        [view] “{ $name }” muốn xem { $this ->
            [mac] máy Mac này
           *[pc] máy tính này
        }
        [files] “{ $name }” muốn truyền tệp đến { $this ->
            [mac] máy Mac này
           *[pc] máy tính này
        }
        [console] “{ $name }” muốn mở dòng lệnh của { $this ->
            [mac] máy Mac này
           *[pc] máy tính này
        }
        [ports] “{ $name }” muốn chuyển tiếp cổng của { $this ->
            [mac] máy Mac này
           *[pc] máy tính này
        }
    }
home-approval-peer-id = ID thiết bị của họ { $id }
home-approval-upgrade = Họ đang xem máy tính này và yêu cầu quyền điều khiển
home-approval-code = Hãy kiểm tra xem màn hình của họ có hiển thị mã này không:
home-approve = Chấp nhận

## Start screen: this computer as a host

# $this: “mac” or “pc”.
home-this-computer =
    { $this ->
        [mac] Máy Mac này
       *[pc] Máy tính này
    }
home-more-settings = Cài đặt khác
home-allow-peer = Cho phép thiết bị đã kết nối
home-allow-clipboard = Chia sẻ bảng nhớ tạm
home-allow-audio = Nghe âm thanh của máy tính này
home-allow-send-files = Gửi tệp đến máy tính này
home-allow-browse = Duyệt và tải xuống tệp
home-keep-awake = Giữ máy tính này không ngủ khi đang kết nối
home-keep-awake-tip = Ngăn máy tính này chuyển sang chế độ ngủ khi có người đang kết nối để kết nối không bị mất.
home-port-mapping = Mở cổng trên bộ định tuyến (UPnP)
home-port-mapping-tip = Yêu cầu bộ định tuyến mở một cổng để nhiều thiết bị hơn có thể kết nối trực tiếp.
home-account-control = Thiết bị của tôi kết nối không cần hỏi
home-account-control-tip = Các thiết bị đã đăng nhập vào tài khoản của bạn có thể kết nối đến máy tính này mà không cần mật khẩu hay phê duyệt.
home-hosting-off = Truy cập từ xa đang tắt
home-hosting-on = Truy cập từ xa đang bật
home-reinstall = Cài đặt lại dịch vụ nền
home-hosting-tip-mac = Các thiết bị khác có thể kết nối đến máy Mac này khi { brand } đang chạy.
home-hosting-tip = Các thiết bị khác có thể kết nối đến máy tính này khi { brand } đang chạy.
home-temp-password = Mật khẩu tạm thời
home-copy-id-and-password = Sao chép ID và mật khẩu
# Text put on the clipboard by home-copy-id-and-password.
home-id-and-password-clip =
    ID thiết bị { brand }: { $id }
    Mật khẩu: { $password }
home-new-temp-password = Mật khẩu tạm thời mới
home-fixed-password = Mật khẩu cố định
home-not-set = Chưa đặt
home-change = Thay đổi
home-set = Đặt
home-fixed-password-tip = Mật khẩu cố định giữ nguyên cho đến khi bạn thay đổi, nên bạn có thể kết nối ngay cả khi không có ai ở máy tính này để chấp nhận.
home-clear = Xóa
home-new-password = Mật khẩu mới
home-repeat-password = Nhập lại mật khẩu
home-password-min8 = Ít nhất 8 ký tự
home-passwords-differ = Mật khẩu không khớp
# Who is connected now. $name: the connected device.
home-conn-viewing = “{ $name }” đang xem màn hình này
home-conn-controlling = “{ $name }” đang điều khiển máy tính này
home-conn-console = “{ $name }” đang mở dòng lệnh
home-conn-ports = “{ $name }” đang chuyển tiếp cổng
home-conn-files = “{ $name }” đang truyền tệp

## Start screen: signing in and signing up

home-waiting-other-device = Đang chờ phê duyệt trên thiết bị khác của bạn…
home-use-email-code = Dùng mã qua email
home-use-approval = Phê duyệt trên thiết bị khác
home-no-approver = Không có thiết bị nào khác của bạn đang trực tuyến để phê duyệt
# $email: where the code went.
home-code-sent-to = Chúng tôi đã gửi mã đến { $email }
home-code-hint = Mã gồm 6 chữ số
home-email = Email
home-password-rules = Ít nhất 6 ký tự
home-password = Mật khẩu
home-signing-in = Đang đăng nhập…
home-signing-up = Đang tạo tài khoản của bạn…
home-verify = Xác minh
home-verifying = Đang xác minh…
home-no-account = Chưa có tài khoản?
home-have-account = Đã có tài khoản?
# $seconds: until a new code can be sent.
home-resend-wait = Gửi lại sau { $seconds } giây
home-resend = Gửi lại mã

## Settings: About

about-updates = Cập nhật
about-copy-version = Sao chép phiên bản
about-host-build = Phiên bản dịch vụ nền
about-support = Hỗ trợ
about-copy-email = Sao chép địa chỉ email
about-terms = Điều khoản dịch vụ
about-privacy = Chính sách quyền riêng tư
about-licenses = Giấy phép mã nguồn mở
about-licenses-bundled = Giấy phép của các thành phần đi kèm
# $count: number of libraries listed.
about-licenses-libraries = Thư viện ({ $count })

## Feedback

feedback-row = Góp ý
feedback-open = Gửi góp ý…
feedback-hint = Cho chúng tôi biết điều gì đã xảy ra hoặc bạn muốn thấy gì
feedback-attach-logs = Đính kèm nhật ký
feedback-note = Nhật ký giúp chúng tôi tìm ra sự cố. Nhật ký không chứa mật khẩu, tệp hay nội dung màn hình.
feedback-send = Gửi
feedback-sending = Đang gửi…
feedback-sent = Cảm ơn bạn! Góp ý của bạn đã được gửi.
feedback-failed = Không thể gửi góp ý của bạn: { $error }
# $max: the most characters allowed.
feedback-too-long = Góp ý chỉ được tối đa { $max } ký tự

## Sample devices for screenshots

demo-device-office = PC văn phòng
demo-device-home = Mac ở nhà

## Bar shown while this computer is being accessed

# $count: devices connected to this computer.
hostbar-count =
    { $count } thiết bị đang kết nối
host-now-title = Đang kết nối đến máy tính này
