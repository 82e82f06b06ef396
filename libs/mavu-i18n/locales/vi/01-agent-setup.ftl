# Background service (agent), Windows installer and its setup window.

## Background service
## Reasons the service gives when it can't do what was asked.

agent-no-server = Chưa cấu hình máy chủ
# $error: the network error.
agent-cannot-reach-server = Không thể kết nối đến máy chủ: { $error }
agent-session-invalid = Phiên không hợp lệ hoặc đã hết hạn
agent-session-mismatch = Xác minh phiên thất bại
agent-connection-refused = Kết nối bị từ chối
agent-held = Chủ sở hữu đã ngắt kết nối. Hãy kết nối lại để tiếp tục.
agent-same-account-only = Dòng lệnh và chuyển tiếp cổng chỉ hoạt động giữa các thiết bị cùng một tài khoản
agent-previous-still-open = Kết nối trước đó chưa kết thúc, vui lòng thử lại sau giây lát
# macOS permissions; the path through System Settings uses "→" between steps.
agent-mac-needs-screen = Cần quyền “Ghi màn hình”: Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Ghi màn hình, bật “{ brand }”
agent-mac-needs-accessibility = Cần quyền “Trợ năng” để điều khiển máy Mac này: Cài đặt hệ thống → Quyền riêng tư & Bảo mật → Trợ năng, bật “{ brand }”
agent-mac-needs-both = Cần quyền “Ghi màn hình” và “Trợ năng”: Cài đặt hệ thống → Quyền riêng tư & Bảo mật, bật “{ brand }”
agent-x-no-display = Không có màn hình X: DISPLAY chưa được đặt cho { brand }, nên không thể chia sẻ hay điều khiển màn hình này
agent-x-display-unreachable = Không mở được màn hình X { $display }, nên không thể chia sẻ hay điều khiển màn hình này
agent-x-no-shm = Màn hình X không có phần mở rộng MIT-SHM, nên không thể chia sẻ màn hình này
agent-x-no-xtest = Màn hình X không có phần mở rộng XTEST, nên không thể điều khiển máy tính này
agent-x-no-shm-xtest = Màn hình X không có phần mở rộng MIT-SHM lẫn XTEST, nên không thể chia sẻ hay điều khiển màn hình này
agent-busy-sign-in = Máy tính này đang được điều khiển từ xa nên không thể liên kết với tài khoản. Hãy đăng nhập sau khi bên kia ngắt kết nối
agent-busy-switch = Máy tính này đang được điều khiển từ xa nên không thể bật tính năng này. Hãy bật sau khi bên kia ngắt kết nối
agent-busy-password = Máy tính này đang được điều khiển từ xa nên không thể đặt mật khẩu. Hãy đặt sau khi bên kia ngắt kết nối
agent-busy-login-request = Máy tính này đang được điều khiển từ xa nên không thể xử lý yêu cầu đăng nhập tại đây
agent-not-online-yet = Chưa kết nối đến máy chủ, vui lòng thử lại sau giây lát
agent-not-signed-in = Máy tính này chưa đăng nhập vào tài khoản nào
# $min: the least number of characters.
agent-password-too-short = Mật khẩu phải có ít nhất { $min } ký tự
agent-password-too-long = Mật khẩu chỉ được có tối đa { $max } ký tự
agent-password-unusable = Mật khẩu chỉ được chứa ký tự in được: không có xuống dòng, tab hay ký tự điều khiển khác
agent-update-check-failed = Không thể kiểm tra bản cập nhật, hãy kiểm tra kết nối mạng
agent-update-not-started = Quá trình cài đặt chưa bắt đầu
# Reason shown by the system for keeping the computer awake.
agent-awake-reason = { brand } đang giữ máy tính này không ngủ để phục vụ kết nối từ xa

## Windows installer: messages and dialogs

# $error: what went wrong.
setup-failed = Cài đặt thất bại: { $error }
setup-guard-restored = Lần cập nhật gần nhất bị gián đoạn nên phiên bản trước đã được khôi phục
setup-update-unfinished = Một lần cập nhật trước chưa hoàn tất. Hãy chạy lại trình cài đặt để hoàn tất.
# $version: the version now installed.
setup-updated = { brand } đã được cập nhật lên phiên bản { $version }
# $from: the installed version; $version: the new version; $path: the install folder.
setup-confirm-update =
    Cập nhật { brand } từ phiên bản { $from } lên { $version }?
    Thư mục cài đặt: { $path }
setup-confirm-install =
    Cài đặt { brand } { $version }?
    Thư mục cài đặt: { $path }
setup-installed = Đã cài đặt { brand }
setup-confirm-uninstall = Gỡ { brand } khỏi máy tính này?
setup-uninstalled = Đã gỡ { brand } khỏi máy tính này
# Description of the Start menu shortcut.
setup-shortcut-description = Truy cập và điều khiển máy tính của bạn từ bất cứ đâu

## Windows installer: the setup window

setup-window-title = Cài đặt { brand }
# Subtitles under the window title.
setup-sub-version = Phiên bản { $version }
setup-sub-update = Cập nhật từ { $from } lên { $version }
setup-sub-same = Phiên bản { $version } đã được cài đặt
# $installed: the newer version that is already on this computer.
setup-sub-newer = Đã cài đặt phiên bản mới hơn ({ $installed })
# Main buttons.
setup-install = Cài đặt
setup-update = Cập nhật
setup-reinstall = Cài đặt lại
setup-open = Mở { brand }
# $version: the older version this setup would install.
setup-downgrade = Vẫn cài đặt phiên bản { $version }
# $terms and $privacy are the links setup-legal-terms and setup-legal-privacy.
setup-legal = Khi cài đặt, bạn đồng ý với { $terms } và { $privacy }.
setup-legal-terms = Điều khoản dịch vụ
setup-legal-privacy = Chính sách quyền riêng tư
setup-notice-incoming = Sau khi cài đặt, các thiết bị khác có thể kết nối đến máy tính này khi bạn cho phép.
setup-notice-busy = { brand } đang được sử dụng. Các kết nối đang mở sẽ bị đóng trong khi cập nhật.
setup-notice-components = Trình cài đặt cũng cài trình điều khiển cho màn hình ảo và thiết bị USB.
setup-progress-install = Đang cài đặt…
setup-progress-update = Đang cập nhật…
# Steps shown while installing.
setup-step-prepare = Đang chuẩn bị
setup-step-files = Đang sao chép tệp
setup-step-start = Đang khởi động dịch vụ
setup-step-components = Đang cài đặt thành phần
setup-step-finish = Đang hoàn tất
setup-done-install = { brand } đã sẵn sàng để sử dụng
setup-done-update = Đã cập nhật lên phiên bản { $version }
setup-done = Xong
setup-close = Đóng
setup-failed-install = Cài đặt thất bại
setup-failed-update = Cập nhật thất bại
# Why installing failed.
setup-reason-start = Không thể khởi động dịch vụ.
setup-reason-files = Không thể thay thế một số tệp. Hãy đóng { brand } rồi thử lại.
setup-reason-disk = Không đủ dung lượng ổ đĩa trống.
# $code: the error code.
setup-reason-other = Đã xảy ra lỗi (mã { $code }).
# What state the computer was left in.
setup-outcome-restored = Phiên bản trước đã được khôi phục và vẫn hoạt động.
setup-outcome-clean = Không có gì thay đổi trên máy tính này.
setup-retry = Thử lại
setup-view-log = Xem nhật ký
setup-copy-details = Sao chép chi tiết
setup-copied = Đã sao chép

## Windows installer: uninstalling

setup-uninstall-title = Gỡ cài đặt { brand }
setup-uninstall-body = Thao tác này sẽ gỡ { brand } khỏi máy tính này. Các thiết bị khác sẽ không thể kết nối đến máy tính này nữa.
setup-uninstall-purge = Xóa cả cài đặt và nhật ký
setup-uninstall = Gỡ cài đặt
setup-cancel = Hủy
setup-uninstall-notice-incoming = Có người đang kết nối đến máy tính này. Việc gỡ cài đặt sẽ ngắt kết nối của họ.
setup-uninstalling = Đang gỡ cài đặt…
setup-unstep-stop = Đang dừng dịch vụ
setup-unstep-components = Đang gỡ thành phần
setup-unstep-files = Đang xóa tệp
setup-uninstalled-title = Đã gỡ cài đặt { brand }
setup-uninstalled-kept = Cài đặt của bạn được giữ lại phòng khi bạn cài đặt lại.
setup-uninstalled-purged = Cài đặt và nhật ký của bạn cũng đã bị xóa.
setup-uninstall-failed-title = Gỡ cài đặt thất bại
setup-uninstall-failed-body = Không thể gỡ một số thành phần. Hãy khởi động lại máy tính rồi thử lại.
