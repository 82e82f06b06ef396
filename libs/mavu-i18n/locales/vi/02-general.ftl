# Session kinds, picture quality presets, where a received file was put, errors in general.

## Session kinds
## What a connection is for.

kind-control = Điều khiển từ xa
kind-view = Xem màn hình
kind-files = Truyền tệp
kind-console = Dòng lệnh
kind-ports = Chuyển tiếp cổng
kind-manage = Quản lý kết nối

## Picture quality presets
## Short names, then one line explaining each.

quality-auto = Tự động
quality-smooth = Mượt mà
quality-balanced = Cân bằng
quality-sharp = Sắc nét
quality-saver = Tiết kiệm dữ liệu
quality-game = Chơi game
quality-custom = Tùy chỉnh
quality-auto-hint = Tự điều chỉnh theo thay đổi của mạng
quality-smooth-hint = Ưu tiên chuyển động mượt, sau đó mới đến độ chi tiết
quality-balanced-hint = Kết hợp tốt giữa độ chi tiết và chuyển động mượt
quality-sharp-hint = Chi tiết nhất, dành cho văn bản và hình ảnh tĩnh
quality-saver-hint = Dùng ít dữ liệu hơn trên kết nối chậm hoặc giới hạn dung lượng
quality-game-hint = Độ trễ thấp nhất và tốc độ khung hình cao, dành cho chơi game
quality-custom-hint = Tự chọn độ phân giải, tốc độ khung hình và tốc độ bit

## Where a received file was put
## Used as $place in hp-file-received.

place-desktop = Màn hình nền
place-downloads = Tải về

## Errors in general

# Joins an error with its cause. $context: what was being done; $cause: why it failed.
error-cause = { $context }: { $cause }
error-internal = Lỗi nội bộ
