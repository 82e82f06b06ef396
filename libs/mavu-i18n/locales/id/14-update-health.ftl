# Update health: why a new version was rolled back.

## Update health

# $seconds: how long the new version had to stay online.
update-not-stable = Versi baru tidak bertahan online selama { $seconds } detik
update-went-offline = Versi baru kembali offline setelah dimulai
update-not-online = Versi baru tidak online dalam { $seconds } detik
# Follows another reason, hence the lower-case start.
update-restore-failed = pemulihan versi sebelumnya gagal: { $error }
