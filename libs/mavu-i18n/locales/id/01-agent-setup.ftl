# Background service (agent), Windows installer and its setup window.

## Background service
## Reasons the service gives when it can't do what was asked.

agent-no-server = Server belum dikonfigurasi
# $error: the network error.
agent-cannot-reach-server = Tidak dapat terhubung ke server: { $error }
agent-session-invalid = Sesi tidak valid atau sudah kedaluwarsa
agent-session-mismatch = Verifikasi sesi gagal
agent-connection-refused = Koneksi ditolak
agent-held = Diputus oleh pemilik. Hubungkan lagi untuk melanjutkan.
agent-same-account-only = Konsol dan penerusan port hanya berfungsi antarperangkat dalam akun yang sama
agent-previous-still-open = Koneksi sebelumnya belum berakhir, coba lagi sebentar lagi
# macOS permissions; the path through System Settings uses "→" between steps.
agent-mac-needs-screen = Memerlukan izin “Perekaman Layar”: Pengaturan Sistem → Privasi & Keamanan → Perekaman Layar, aktifkan “{ brand }”
agent-mac-needs-accessibility = Memerlukan izin “Aksesibilitas” untuk mengontrol Mac ini: Pengaturan Sistem → Privasi & Keamanan → Aksesibilitas, aktifkan “{ brand }”
agent-mac-needs-both = Memerlukan izin “Perekaman Layar” dan “Aksesibilitas”: Pengaturan Sistem → Privasi & Keamanan, aktifkan “{ brand }”
agent-x-no-display = Tidak ada layar X: DISPLAY tidak diatur untuk { brand }, jadi layar ini tidak bisa dibagikan atau dikendalikan
agent-x-display-unreachable = Layar X { $display } tidak bisa dibuka, jadi layar ini tidak bisa dibagikan atau dikendalikan
agent-x-no-shm = Layar X tidak memiliki ekstensi MIT-SHM, jadi layar ini tidak bisa dibagikan
agent-x-no-xtest = Layar X tidak memiliki ekstensi XTEST, jadi komputer ini tidak bisa dikendalikan
agent-x-no-shm-xtest = Layar X tidak memiliki ekstensi MIT-SHM maupun XTEST, jadi layar ini tidak bisa dibagikan atau dikendalikan
agent-busy-sign-in = Komputer ini sedang dikontrol dari jarak jauh, jadi tidak dapat ditautkan ke akun. Masuklah setelah pihak lain memutus koneksi
agent-busy-switch = Komputer ini sedang dikontrol dari jarak jauh, jadi fitur ini tidak dapat diaktifkan. Aktifkan setelah pihak lain memutus koneksi
agent-busy-password = Komputer ini sedang dikontrol dari jarak jauh, jadi kata sandi tidak dapat diatur. Atur setelah pihak lain memutus koneksi
agent-busy-login-request = Komputer ini sedang dikontrol dari jarak jauh, jadi permintaan masuk tidak dapat ditangani di sini
agent-not-online-yet = Belum terhubung ke server, coba lagi sebentar lagi
agent-not-signed-in = Komputer ini belum masuk ke akun
# $min: the least number of characters.
agent-password-too-short = Kata sandi minimal { $min } karakter
agent-password-too-long = Kata sandi maksimal { $max } karakter
agent-password-unusable = Kata sandi hanya boleh berisi karakter yang dapat dicetak: tanpa baris baru, tab, atau karakter kontrol lain
agent-update-check-failed = Tidak dapat memeriksa pembaruan, periksa jaringan Anda
agent-update-not-started = Instalasi tidak dimulai
# Reason shown by the system for keeping the computer awake.
agent-awake-reason = { brand } menjaga komputer ini tetap aktif untuk koneksi jarak jauh

## Windows installer: messages and dialogs

# $error: what went wrong.
setup-failed = Penyiapan gagal: { $error }
setup-guard-restored = Pembaruan terakhir terputus, jadi versi sebelumnya dipulihkan
setup-update-unfinished = Pembaruan sebelumnya belum selesai. Jalankan penyiapan lagi untuk menyelesaikannya.
# $version: the version now installed.
setup-updated = { brand } telah diperbarui ke versi { $version }
# $from: the installed version; $version: the new version; $path: the install folder.
setup-confirm-update =
    Perbarui { brand } dari versi { $from } ke { $version }?
    Folder instalasi: { $path }
setup-confirm-install =
    Instal { brand } { $version }?
    Folder instalasi: { $path }
setup-installed = { brand } sudah terinstal
setup-confirm-uninstall = Hapus { brand } dari komputer ini?
setup-uninstalled = { brand } telah dihapus dari komputer ini
# Description of the Start menu shortcut.
setup-shortcut-description = Akses dan kontrol komputer Anda dari mana saja

## Windows installer: the setup window

setup-window-title = Penyiapan { brand }
# Subtitles under the window title.
setup-sub-version = Versi { $version }
setup-sub-update = Pembaruan dari { $from } ke { $version }
setup-sub-same = Versi { $version } sudah terinstal
# $installed: the newer version that is already on this computer.
setup-sub-newer = Versi yang lebih baru ({ $installed }) sudah terinstal
# Main buttons.
setup-install = Instal
setup-update = Perbarui
setup-reinstall = Instal ulang
setup-open = Buka { brand }
# $version: the older version this setup would install.
setup-downgrade = Tetap instal versi { $version }
# $terms and $privacy are the links setup-legal-terms and setup-legal-privacy.
setup-legal = Dengan menginstal, Anda menyetujui { $terms } dan { $privacy }.
setup-legal-terms = Ketentuan Layanan
setup-legal-privacy = Kebijakan Privasi
setup-notice-incoming = Setelah terinstal, perangkat lain dapat terhubung ke komputer ini jika Anda mengizinkannya.
setup-notice-busy = { brand } sedang digunakan. Koneksi yang terbuka akan ditutup selama pembaruan.
setup-notice-components = Penyiapan juga menginstal driver untuk layar virtual dan perangkat USB.
setup-progress-install = Menginstal…
setup-progress-update = Memperbarui…
# Steps shown while installing.
setup-step-prepare = Menyiapkan
setup-step-files = Menyalin file
setup-step-start = Memulai layanan
setup-step-components = Menginstal komponen
setup-step-finish = Menyelesaikan
setup-done-install = { brand } siap digunakan
setup-done-update = Diperbarui ke versi { $version }
setup-done = Selesai
setup-close = Tutup
setup-failed-install = Instalasi gagal
setup-failed-update = Pembaruan gagal
# Why installing failed.
setup-reason-start = Layanan tidak dapat dimulai.
setup-reason-files = Beberapa file tidak dapat diganti. Tutup { brand } lalu coba lagi.
setup-reason-disk = Ruang disk kosong tidak cukup.
# $code: the error code.
setup-reason-other = Terjadi masalah (kode { $code }).
# What state the computer was left in.
setup-outcome-restored = Versi sebelumnya telah dipulihkan dan masih berfungsi.
setup-outcome-clean = Tidak ada yang diubah di komputer ini.
setup-retry = Coba lagi
setup-view-log = Lihat log
setup-copy-details = Salin detail
setup-copied = Disalin

## Windows installer: uninstalling

setup-uninstall-title = Copot { brand }
setup-uninstall-body = Ini akan menghapus { brand } dari komputer ini. Perangkat lain tidak akan dapat terhubung lagi ke komputer ini.
setup-uninstall-purge = Hapus juga pengaturan dan log
setup-uninstall = Copot
setup-cancel = Batal
setup-uninstall-notice-incoming = Seseorang sedang terhubung ke komputer ini. Pencopotan akan memutus koneksinya.
setup-uninstalling = Mencopot…
setup-unstep-stop = Menghentikan layanan
setup-unstep-components = Menghapus komponen
setup-unstep-files = Menghapus file
setup-uninstalled-title = { brand } telah dicopot
setup-uninstalled-kept = Pengaturan Anda disimpan seandainya Anda menginstalnya lagi.
setup-uninstalled-purged = Pengaturan dan log Anda juga telah dihapus.
setup-uninstall-failed-title = Pencopotan gagal
setup-uninstall-failed-body = Beberapa bagian tidak dapat dihapus. Mulai ulang komputer lalu coba lagi.
