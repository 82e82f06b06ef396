# Update health: why a new version was rolled back.

## Update health

# $seconds: how long the new version had to stay online.
update-not-stable = Phiên bản mới không duy trì trực tuyến được { $seconds } giây
update-went-offline = Phiên bản mới lại ngoại tuyến sau khi khởi động
update-not-online = Phiên bản mới không trực tuyến trong vòng { $seconds } giây
# Follows another reason, hence the lower-case start.
update-restore-failed = khôi phục phiên bản trước thất bại: { $error }
