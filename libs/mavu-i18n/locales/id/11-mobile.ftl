# Phone and tablet apps.

## Errors from the shared app core

ffi-bad-server = Alamat server tidak valid
ffi-bad-device-id = ID perangkat tidak valid
ffi-sign-in-first = Masuk terlebih dahulu
ffi-not-my-device = Perangkat ini tidak ada di akun Anda
ffi-enter-email-password = Masukkan email dan kata sandi Anda
ffi-enter-code = Masukkan kode verifikasi
ffi-no-approver = Tidak ada perangkat Anda yang lain yang sedang online untuk menyetujui ini
# $provider: the sign-in provider that was asked for.
ffi-unknown-provider = Penyedia masuk tidak dikenal: { $provider }
ffi-oauth-gone = Proses masuk terputus, mulai lagi
ffi-feedback-empty = Tulis masukan Anda terlebih dahulu
# $max: the most characters allowed.
ffi-feedback-too-long = Masukan maksimal { $max } karakter

## Session screen

phone-hide-keyboard = Sembunyikan keyboard
phone-photos = Foto
phone-share = Bagikan

## Device list

phone-dev-connected = Terhubung
phone-dev-empty-title = Belum ada perangkat
phone-dev-empty-note = Instal { brand } di komputer dan masuk dengan akun yang sama agar komputer itu muncul di sini.
phone-dev-connect-by-id = Hubungkan dengan ID

## What this phone is using on a device

# $device: the computer.
phone-use-title = Digunakan di “{ $device }”
phone-use-remote = Kontrol jarak jauh
phone-use-ports = Penerusan port
phone-use-end = Akhiri
phone-use-end-all = Akhiri semua
phone-use-note = Mengakhiri koneksi di sini juga akan menutupnya di komputer.
# $count: connections in use.
phone-use-menu = Digunakan ({ $count })
# $name: what is in use, e.g. “Port forwarding”.
phone-use-end-confirm = Akhiri { $name }?
phone-use-end-body = { $name } di “{ $device }” akan berakhir.
phone-use-end-all-confirm = Akhiri semua koneksi?
phone-use-end-all-body = Semua koneksi ke “{ $device }” ({ $count }) akan berakhir.
# Goes between the items of a list.
phone-use-sep = { ", " }

## Touch and mouse modes

phone-mode-touch-note = Mode sentuh: ketuk tempat yang ingin Anda klik
phone-mode-mouse-note = Mode mouse: gerakkan penunjuk seperti pada touchpad
phone-mode-to-touch = Beralih ke mode sentuh
phone-mode-to-mouse = Beralih ke mode mouse
