# Session kinds, picture quality presets, where a received file was put, errors in general.

## Session kinds
## What a connection is for.

kind-control = Kontrol jarak jauh
kind-view = Lihat layar
kind-files = Transfer file
kind-console = Konsol
kind-ports = Penerusan port
kind-manage = Kelola koneksi

## Picture quality presets
## Short names, then one line explaining each.

quality-auto = Otomatis
quality-smooth = Mulus
quality-balanced = Seimbang
quality-sharp = Tajam
quality-saver = Hemat data
quality-game = Game
quality-custom = Kustom
quality-auto-hint = Menyesuaikan dengan perubahan jaringan
quality-smooth-hint = Utamakan gerakan mulus, lalu detail
quality-balanced-hint = Perpaduan yang baik antara detail dan gerakan mulus
quality-sharp-hint = Detail paling tinggi, untuk teks dan gambar diam
quality-saver-hint = Menggunakan lebih sedikit data pada koneksi lambat atau berkuota
quality-game-hint = Jeda terendah dan laju frame tinggi, untuk bermain game
quality-custom-hint = Pilih sendiri resolusi, laju frame, dan laju bit

## Where a received file was put
## Used as $place in hp-file-received.

place-desktop = Desktop
place-downloads = Unduhan

## Errors in general

# Joins an error with its cause. $context: what was being done; $cause: why it failed.
error-cause = { $context }: { $cause }
error-internal = Kesalahan internal
