# Main application: remote session window (toolbar, menus, transfer list, connection panel).

## Notices during a session

# $name: a folder's name.
sess-folder-name = { $name } (thư mục)
sess-control-requested = Đã yêu cầu quyền điều khiển…
sess-waiting-confirm = Đang chờ bên kia xác nhận…
sess-control-granted = Bây giờ bạn đang điều khiển
sess-privacy-on = Màn hình riêng tư đang bật: người ở máy tính từ xa chỉ thấy màn hình tối
sess-virtual-display-error = Lỗi màn hình ảo: { $error }
# $reason: why the account connection didn't work.
sess-account-fallback = Không thể kết nối qua tài khoản của bạn ({ $reason }), đang kết nối bằng mật khẩu
sess-quality-lowered = Chất lượng hình ảnh đã được giảm vì mạng chậm
sess-quality-recovering = Mạng đã tốt hơn, đang tăng chất lượng hình ảnh…
sess-network-poor-notice = Mạng kém nên hình ảnh có thể bị trễ
sess-pick-folder-title = Chọn thư mục để gửi
sess-pick-files-title = Chọn tệp để gửi
sess-host-updating = Máy tính từ xa đang cập nhật { brand }…
sess-reconnecting-network = Mạng đã thay đổi, đang kết nối lại…

## Sample entries for screenshots

sess-demo-file-report = Báo cáo quý.pdf
sess-demo-folder = Tệp dự án
sess-demo-no-answer = Bên kia không trả lời
sess-demo-photos = Ảnh kỳ nghỉ
sess-demo-long-name = Một tệp có tên quá dài đối với danh sách này.mov
sess-demo-recording = Bản ghi màn hình.mov

## Statistics overlay
## Numbers arrive already formatted; ms = milliseconds.

sess-stats-latency = Độ trễ { $p50 } ms · p95 { $p95 } ms
# $decode: decoding time; $lost: lost frames; $fixed: frames repaired.
sess-stats-decode = Giải mã { $decode } ms · mất { $lost } · đã sửa { $fixed }
# $size: e.g. 1920×1080; $native: the remote screen's own size.
sess-stats-picture = Hình ảnh { $size }
sess-stats-picture-native = Hình ảnh { $size } (gốc { $native })
sess-stats-host = Chụp { $capture } ms · mã hóa { $encode } ms · { $fps } fps
# $mbps: bitrate limit; $qp: quantizer; $shown: frames shown per second.
sess-stats-cap = Giới hạn { $mbps } Mbit/s · QP { $qp } · hiển thị { $shown } fps
sess-stats-audio = Bộ đệm âm thanh { $buffer } ms · đã che { $concealed } · thiếu dữ liệu { $underruns }
sess-confirm-code-hint = Hãy kiểm tra xem màn hình bên kia có hiển thị cùng mã không

## Toolbar

sess-fullscreen = Toàn màn hình
sess-fullscreen-exit = Thoát toàn màn hình
sess-screen = Màn hình
# $n: the screen's number.
sess-screen-n = Màn hình { $n }
sess-quality = Chất lượng
sess-keys = Phím
sess-files = Tệp
sess-sound = Âm thanh
sess-display-tip = Màn hình { $n } · { $size }
sess-sound-on = Bật âm thanh
sess-sound-off = Tắt âm thanh
sess-remote-sound-on = Đã bật âm thanh máy tính từ xa
sess-remote-sound-off = Đã tắt âm thanh máy tính từ xa
sess-end-tip = Kết thúc kết nối
sess-fold-toolbar = Ẩn thanh công cụ
sess-show-toolbar = Hiện thanh công cụ
sess-reconnecting = Đang kết nối lại…
sess-reconnecting-tag = Đang kết nối lại
sess-privacy = Màn hình riêng tư
sess-waiting-approval = Đang chờ phê duyệt…
sess-resume-control = Giành quyền điều khiển
sess-old-host-no-switch = Phiên bản trên máy tính từ xa không thể chuyển giữa chế độ xem và điều khiển
sess-resume-tip-account = Giành lại quyền điều khiển thiết bị này
sess-resume-tip = Đề nghị bên kia cho phép bạn điều khiển

## Screen menu

sess-display-n = Màn hình { $n }
sess-display-n-primary = Màn hình { $n } (chính)
sess-display-all = Tất cả màn hình
sess-add-virtual = Thêm màn hình ảo
sess-virtual-unsupported = Máy tính từ xa không hỗ trợ màn hình ảo
sess-add-virtual-tip = Thêm một màn hình trên máy tính từ xa mà chỉ bạn nhìn thấy
# $count: virtual displays there are.
sess-remove-virtual =
    { $count ->
        [1] Xóa màn hình ảo
       *[other] Xóa tất cả màn hình ảo
    }
sess-privacy-tip = Làm tối màn hình từ xa và khóa bàn phím, chuột của máy đó để người ở đó không thể theo dõi hay can thiệp

## Keys menu

sess-send-cad = Gửi Ctrl+Alt+Del
sess-ime = Phương thức nhập
sess-ime-local-tip = Gõ bằng phương thức nhập của thiết bị này
sess-ctrl-as-cmd = Ctrl làm ⌘ Command
sess-ctrl-as-cmd-tip = Phím Ctrl trên bàn phím này hoạt động như ⌘ Command trên máy Mac từ xa
sess-ime-remote = Phương thức nhập từ xa
sess-ime-remote-tip = Gõ bằng phương thức nhập của máy tính từ xa
sess-view-only-tip-account = Bạn chỉ đang xem. Bạn có thể giành quyền điều khiển bất cứ lúc nào.
sess-view-only-tip = Bạn chỉ đang xem. Hãy đề nghị bên kia cho phép bạn điều khiển.
sess-allow-shortcuts = Gửi phím tắt hệ thống
sess-allow-shortcuts-tip = Các phím tắt như Alt+Tab sẽ được gửi đến máy tính từ xa thay vì máy tính này

## Files menu and transfer list

sess-send-files = Gửi tệp…
sess-send-files-tip = Sao chép tệp sang máy tính từ xa
sess-send-folder = Gửi thư mục…
sess-file-window = Cửa sổ truyền tệp
sess-file-window-tip = Duyệt tệp trên cả hai máy tính và sao chép qua lại
# $count: transfers in progress.
sess-running-count =
    { $count } lượt truyền đang thực hiện
# $count: transfers that failed.
sess-failed-count =
    { $count } lượt truyền thất bại
sess-transfers = Lượt truyền
sess-open-folder = Mở thư mục
sess-clear-finished = Xóa mục đã xong

## Quality menu

sess-health-good = Kết nối tốt
sess-health-fair = Kết nối trung bình
sess-health-poor = Kết nối kém
sess-preset-recommended = Khuyên dùng
# $res: a resolution such as 1080p; $fps: frames per second.
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Độ phân giải gốc
sess-quality-game = Chế độ chơi game
sess-steady-wifi = Wi-Fi ổn định hơn
sess-boost-check = Đang kiểm tra xem có thể bật tính năng này không…
# $height: picture height in pixels, e.g. 1080.
sess-res-max = Tối đa { $height }p
sess-resolution = Độ phân giải
sess-frame-rate = Tốc độ khung hình
sess-bitrate-cap = Giới hạn tốc độ bit
sess-fps-value = { $fps } fps

## Transfer entries

sess-paused-network = Đã tạm dừng, đang chờ mạng
sess-preparing = Đang chuẩn bị…
# $time: e.g. “2 min 5 s”.
sess-time-left = Còn { $time }
# $size: e.g. “12 MB”; $folder: where it went.
sess-sent-to = Đã gửi { $size } đến { $folder }
sess-downloaded = Đã tải xuống { $size }
sess-failed = Thất bại
# Durations: $h hours, $m minutes, $s seconds.
sess-dur-hm = { $h } giờ { $m } phút
sess-dur-ms = { $m } phút { $s } giây
sess-dur-s = { $s } giây

## Connection panel

sess-path-proxy = Qua proxy cục bộ
sess-path-lan = Trực tiếp trong mạng cục bộ
sess-path-ipv6 = Trực tiếp qua IPv6
sess-path-punched = Trực tiếp xuyên qua bộ định tuyến
sess-path-relay = Qua máy chủ trung chuyển
sess-link-tip = Cách thiết bị này kết nối đến máy tính từ xa
# $path: one of the sess-path- texts; $note: more detail.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = Độ phân giải đã được tự động giảm để giữ hình ảnh mượt mà
sess-auto-720 = Tự động (tối đa 720p)
sess-row-latency = Độ trễ
sess-row-bitrate = Tốc độ bit
sess-row-addr = Địa chỉ
sess-row-connected = Thời gian kết nối
sess-row-latency-p95 = Độ trễ (p95)
sess-row-decode = Giải mã
sess-row-remote-screen = Màn hình từ xa
sess-row-capture-encode = Chụp / mã hóa
sess-row-send-fps = Khung hình đã gửi
sess-row-qp = Lượng tử hóa (QP)
sess-row-loss = Mất gói
sess-row-audio-buffer = Bộ đệm âm thanh
sess-row-audio-fix = Âm thanh đã sửa
sess-less = Ít hơn
sess-more = Nhiều hơn
sess-show-stats = Hiện thống kê
sess-show-stats-tip = Hiển thị chi tiết kỹ thuật của kết nối trên màn hình
