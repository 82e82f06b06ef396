# Main application: my devices and port forwarding.

## Navigation and favorites

nav-assist = Bantuan jarak jauh
fav-title = Favorit
fav-add = Tambahkan ke favorit
fav-remove = Hapus dari favorit
fav-forget-password = Lupakan kata sandi tersimpan

## My devices: the list

dev-no-match = Tidak ada perangkat yang cocok dengan pencarian Anda
dev-badge-more = Lainnya
# Ways into a device, shown on its card.
dev-entry-files = File
dev-entry-view = Lihat
dev-entry-ports = Port
# $label: one of the entries above; $count: how many are open.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Salin ID perangkat
dev-remove-from-account = Hapus dari akun
dev-change-fixed-password = Ubah kata sandi tetap
dev-set-fixed-password = Atur kata sandi tetap
dev-hosting-off = Akses jarak jauh nonaktif
dev-hosting-on = Akses jarak jauh aktif
dev-signed-out-note = Masuk untuk melihat perangkat di akun Anda di sini.
dev-sign-in-up = Masuk atau daftar
# $total: number of devices on the account.
dev-count =
    { $total } perangkat
# $total: number of devices; $online: how many of them are online.
dev-count-online =
    { $total } perangkat · { $online } online
dev-refreshing = Menyegarkan…
dev-refresh = Segarkan
dev-offline = Offline
dev-online = Online
dev-checking = Memeriksa…
dev-status-unknown = Status tidak diketahui
dev-show-window = Tampilkan jendela
dev-show-all-count = Tampilkan semua ({ $count })
# $count: forwarded ports that are on for this device.
dev-ports-open =
    { $count } port diteruskan
dev-empty-note = Perangkat tempat Anda masuk dengan akun Anda akan muncul di sini.

## My devices: device details

dev-config = Konfigurasi
dev-info-model = Model
dev-info-system = Sistem
dev-info-cpu = Prosesor
dev-info-gpu = Grafis
dev-info-memory = Memori
dev-info-screens = Layar
dev-info-mac = Alamat MAC
dev-info-hostname = Nama komputer
dev-info-version = Versi { brand }
# Goes between the items of a list, e.g. two display sizes.
dev-list-separator = { ", " }
# $name: the device's name.
dev-remove-title = Hapus “{ $name }” dari akun Anda?
dev-remove-body = Perangkat tetap terinstal, tetapi tidak lagi muncul di akun Anda hingga masuk kembali.
# $peer: the device that is connected to it.
dev-in-use = Digunakan oleh { $peer }
# $device: the device whose connection was to be ended.
dev-end-failed = Tidak dapat mengakhiri koneksi di “{ $device }”
dev-end-update = Perbarui { brand } di “{ $device }” agar koneksinya dapat diakhiri dari sini
dev-end-offline = “{ $device }” sedang offline
dev-end-gone = Koneksi itu sudah berakhir
dev-details = Detail

## My devices: phones and tablets

dev-phones = Ponsel dan tablet
dev-control-only = Dapat mengontrol, tetapi tidak dapat dikontrol
dev-phone-note = Ponsel dan tablet di akun Anda dapat mengontrol komputer Anda, tetapi tidak dapat dikontrol.
# $date: when it was last used.
dev-phone-last = Terakhir digunakan { $date }
dev-remove-phone-body = Ponsel atau tablet ini akan dikeluarkan dari akun Anda.

## Port forwarding: presets and examples

pf-preset-rdp = Desktop Jarak Jauh (RDP)
pf-preset-web = Halaman web
pf-preset-web-port = Halaman web (port { $port })
pf-demo-screen-sharing = Berbagi Layar
pf-demo-nas = Halaman admin NAS
pf-test-rule = Uji penerusan (port { $port })
# Name given to a forwarding that the user didn't name.
pf-default-name = Port { $port }
pf-open-browser = Buka di browser
pf-open-screen-sharing = Buka Berbagi Layar
pf-open-rdp = Buka Desktop Jarak Jauh
# $target: address and port on the remote side; $device: the remote device; $local: the address on this computer.
pf-sentence = { $target } di “{ $device }” tersedia di { $local } pada komputer ini
# $address: the local address to connect to.
pf-hint-rdp-mac = Di Windows App (Microsoft Remote Desktop), tambahkan PC dengan alamat { $address }
pf-hint-rdp-win = Di Koneksi Desktop Jauh, hubungkan ke { $address }
pf-hint-ssh = Hubungkan dengan: ssh -p { $port } localhost
pf-hint-vnc = Di penampil VNC, hubungkan ke { $address }

## Port forwarding: the page of one device

pf-page-intro = Gunakan layanan di “{ $name }” seolah-olah berjalan di komputer ini.
pf-page-info = Port yang diteruskan berfungsi selama aplikasi ini terbuka dan perangkat jarak jauh online.
pf-idle = Tidak digunakan
# $route: the network path, e.g. “P2P (IPv6)”.
pf-connected = Terhubung · { $route }
# $ms: round-trip time in milliseconds.
pf-connected-rtt = Terhubung · { $route } · { $ms } md
pf-update-host = Tidak dapat memperbarui perangkat jarak jauh: { $error }
pf-retrying = Mencoba lagi…
pf-add = Tambah penerusan
pf-device-offline = Perangkat offline
pf-empty = Belum ada port yang diteruskan
# $name: a preset's name; $port: its port.
pf-add-preset-tip = Teruskan { $name } (port { $port })
pf-off = Nonaktif
pf-waiting = Menunggu perangkat…
pf-paused = Dijeda selama “{ $device }” offline
pf-resume = Lanjutkan
pf-ready = Siap
# $count: open connections; $down and $up: data received and sent, already formatted.
pf-traffic =
    { $count } koneksi · ↓ { $down } · ↑ { $up }
pf-edit = Ubah
pf-turn-off = Nonaktifkan
pf-turn-on = Aktifkan
pf-copy-local = Salin alamat lokal
pf-delete-title = Hapus “{ $name }”?

## Port forwarding: adding and editing

pf-host-required = Masukkan alamat jarak jauh
pf-port-range = Masukkan port dari 1 hingga 65535
pf-local-range = Masukkan port lokal dari 1 hingga 65535
pf-local-taken = Port { $port } sudah digunakan di komputer ini
pf-edit-title = Ubah penerusan
pf-add-title = Tambah penerusan
pf-custom = Kustom
pf-name-hint = Nama (opsional)
pf-remote-address = Alamat jarak jauh
pf-remote-address-tip = Alamat sebagaimana dilihat oleh perangkat jarak jauh. Gunakan localhost untuk layanan di perangkat itu sendiri.
pf-remote-port = Port jarak jauh
pf-local-port = Port lokal
# $value: an example entry.
pf-example = Contoh: { $value }
# $local: the local port; $target: where it leads on the remote side.
pf-summary = localhost:{ $local } ke { $target }

## Port forwarding: overview and quitting

pf-turn-all-off = Nonaktifkan semua
pf-overview-info = Penerusan port membuat layanan di perangkat jarak jauh Anda dapat dijangkau dari komputer ini.
pf-none-on = Tidak ada penerusan yang aktif
# $count: forwardings that are on.
pf-quit-title =
    { $count } penerusan masih aktif
pf-quit-body = Keluar akan menonaktifkan penerusan port. Sebagai gantinya, Anda dapat membiarkan aplikasi tetap berjalan di latar belakang.
pf-keep-running = Tetap jalankan
pf-quit-stop = Hentikan dan keluar
