# Main application: shared words (buttons, menu items) and the language setting.

## Language and diagnostics settings

settings-language = Bahasa
settings-language-system = Sama dengan sistem
settings-diagnostics = Diagnostik
settings-diagnostics-note = Kirim laporan kerusakan anonim untuk membantu meningkatkan { brand }

## Tray and menu bar menu

tray-open = Buka { brand }
tray-service-not-running = Layanan latar belakang tidak berjalan
tray-copy-id = Salin ID perangkat
# $id: this computer's device ID.
tray-copy-id-value = Salin ID perangkat ({ $id })
tray-lock-now = Kunci sekarang
tray-quit = Keluar dari { brand }
# $count: forwardings that are on.
tray-ports = Penerusan port ({ $count } aktif)
tray-ports-off = Penerusan port nonaktif
tray-quit-ports = Keluar dan hentikan penerusan port
# $place: “menubar” on a Mac, “tray” elsewhere.
tray-ports-kept =
    Penerusan port tetap berjalan. { brand } tetap ada di { $place ->
        [menubar] bilah menu
       *[tray] baki sistem
    }.

## Buttons and other shared words

ui-cancel = Batal
ui-close = Tutup
ui-retry = Coba lagi
ui-got-it = Mengerti
ui-more = Lainnya
ui-back = Kembali
ui-rename = Ganti nama
ui-search = Cari
ui-remove = Hapus
ui-open = Buka
ui-deny = Tolak
ui-allow = Izinkan
ui-disconnect = Putuskan
ui-reconnect = Hubungkan ulang
ui-settings = Pengaturan
ui-my-devices = Perangkat saya
ui-this-device = Perangkat ini
# $error: what went wrong.
ui-failed = Gagal: { $error }
ui-cancelled = Dibatalkan
ui-connecting = Menghubungkan…
ui-view-only = Hanya melihat
ui-download = Unduh
ui-upload = Unggah
ui-sign-in = Masuk
ui-sign-up = Daftar
ui-sign-out = Keluar
ui-name = Nama
ui-passwords-differ = Kata sandi tidak cocok
ui-copy = Salin
ui-copied = Disalin
ui-save = Simpan
ui-delete = Hapus
ui-connect = Hubungkan
ui-done = Selesai

## Quitting while others are connected

# $count: devices connected to this computer; $name: the device, when there is exactly one.
quit-while-hosting =
    { $count ->
        [1] “{ $name }” terhubung ke komputer ini. Keluar akan memutus koneksinya.
       *[other] { $count } perangkat terhubung ke komputer ini. Keluar akan memutus koneksi semuanya.
    }
