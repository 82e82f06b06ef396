# Main application: lock password, connection log, this computer as a host, updates.

## Lock password
## A password that protects the app's settings on this computer.

lock-wrong-password = Kata sandi kunci salah
lock-current-wrong = Kata sandi kunci saat ini salah
lock-save-failed = Tidak dapat menyimpan kata sandi kunci
lock-locked = { brand } terkunci
lock-password = Kata sandi kunci
lock-unlock = Buka kunci
# $seconds: until the next try is allowed.
lock-wait =
    Terlalu banyak percobaan, tunggu { $seconds } detik
lock-forgot = Lupa kata sandi?
lock-title-set = Atur kata sandi kunci
lock-title-change = Ubah kata sandi kunci
lock-title-disable = Nonaktifkan kata sandi kunci
lock-title-forgot = Lupa kata sandi kunci
# $min: the least number of characters.
lock-hint-new = Kata sandi baru (minimal { $min } karakter)
lock-hint-repeat = Ulangi kata sandi baru
lock-hint-current = Kata sandi saat ini
lock-hint-new-password = Minimal { $min } karakter
lock-set-caption = Kata sandi kunci mencegah orang lain membuka { brand } dan mengubah pengaturannya di komputer ini.
lock-forgot-body = Kata sandi kunci tidak dapat dipulihkan. Untuk mengatur ulang, keluarlah dari akun Anda di komputer ini.
lock-sign-out-body = Keluar akan menghapus kata sandi kunci dan mengeluarkan komputer ini dari akun Anda. Setelah itu Anda dapat masuk lagi.
lock-ok = Oke
lock-reset-sign-out = Keluar dan atur ulang
lock-too-short = Kata sandi kunci minimal { $min } karakter
lock-on = Kata sandi kunci aktif
lock-turn-off = Nonaktifkan
lock-change = Ubah
lock-set = Atur
lock-notify-connections = Beri tahu saya tentang koneksi saat terkunci
lock-security-note = Kata sandi kunci melindungi pengaturan aplikasi ini. Kata sandi ini tidak menggantikan kata sandi koneksi.

## Connection log

log-not-me-own = Jika ini bukan Anda, ubah kata sandi akun Anda dan hapus perangkat yang tidak Anda kenali.
# $peer: the device in question.
log-not-me-removed = “{ $peer }” telah dihapus dari akun Anda
log-not-me-disconnected = “{ $peer }” telah diputus
# $via: how it was allowed, e.g. “Temporary password”.
log-other-account-via = Akun lain · { $via }
log-not-me = Ini bukan saya
log-title = Log koneksi
log-show-all = Tampilkan semua
log-load-more = Muat lebih banyak
log-demo-office = PC Kantor
log-remove-title = Hapus “{ $peer }” dari akun Anda?
log-remove-body = Perangkat ini akan dikeluarkan dan tidak dapat menggunakan akun Anda sampai masuk lagi.
# $host: the device it is connected to.
log-disconnect-title = Putuskan “{ $peer }”?
log-disconnect-body-fixed = Perangkat ini masih dapat terhubung ke “{ $host }” dengan kata sandi tetap. Ubah kata sandi itu untuk mencegahnya.
log-disconnect-body = Koneksinya ke “{ $host }” akan segera berakhir.
log-empty = Belum ada koneksi
log-other-account = Akun lain
log-ending = Mengakhiri…
log-ongoing = Sedang berlangsung
# Date and time of a log entry. $month: 1 to 12; $day: day of the month; $time: e.g. 14:05.
log-when =
    { $day } { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] Mei
        [6] Jun
        [7] Jul
        [8] Agu
        [9] Sep
        [10] Okt
        [11] Nov
       *[12] Des
    }, { $time }
# The same with the year, for entries of earlier years.
log-when-year =
    { $day } { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] Mei
        [6] Jun
        [7] Jul
        [8] Agu
        [9] Sep
        [10] Okt
        [11] Nov
       *[12] Des
    } { $year }, { $time }
log-duration-under-minute = Kurang dari satu menit
log-duration-minutes = { $minutes } mnt
log-duration-hours = { $hours } j
log-duration-hours-minutes = { $hours } j { $minutes } mnt

## This computer as a host: status

hp-off = Akses jarak jauh nonaktif
hp-controlled-by = Dikontrol oleh “{ $peer }”
hp-viewed-by = Dilihat oleh “{ $peer }”
# $count: open connections to this computer.
hp-connections =
    { $count } koneksi
hp-no-server = Tidak dapat menjangkau server
hp-update-required = Perlu pembaruan
hp-ready = Siap menerima koneksi
# $name: the file; $place: place-desktop or place-downloads.
hp-file-received = “{ $name }” diterima di { $place }
hp-no-response = Layanan latar belakang tidak merespons
hp-fixed-saved = Kata sandi tetap disimpan
hp-fixed-cleared = Kata sandi tetap dihapus
hp-no-agent = Layanan latar belakang tidak berjalan
hp-on-connecting = Mengaktifkan…
hp-turned-off = Akses jarak jauh telah dinonaktifkan

## This computer as a host: macOS permissions

hp-perm-screen = Perekaman Layar
hp-perm-accessibility = Aksesibilitas
hp-perm-missing = Belum diizinkan
hp-perm-ok = Diizinkan
hp-open-settings = Buka Pengaturan Sistem
hp-perm-screen-add = Jika { brand } tidak ada di daftar, klik “+” dan tambahkan.

## This computer as a host: not connected to the server

hp-connecting = Menghubungkan ke server…
hp-why-network = Pastikan komputer ini terhubung ke internet
hp-why-server = Server mungkin sedang tidak tersedia untuk sementara
hp-why-proxy = Proxy atau firewall mungkin memblokir koneksi
hp-why-update = Versi ini mungkin terlalu lama, perbarui { brand }
hp-retrying = Mencoba lagi…
hp-turn-on = Aktifkan

## Updates

# Sample release notes for screenshots.
upd-demo-notes = Koneksi lebih cepat dan perbaikan bug.
# $percent: 0 to 100.
upd-downloading = Mengunduh… { $percent }%
upd-installing = Menginstal pembaruan…
upd-installing-tip = { brand } akan memulai ulang sendiri setelah selesai.
upd-failed-restored = Pembaruan gagal, jadi versi sebelumnya dipulihkan
upd-failed = Pembaruan gagal
upd-installed = Pembaruan terinstal
upd-reopen = Buka ulang { brand }
upd-reopen-tip = Buka ulang untuk mulai menggunakan versi baru
upd-available = Pembaruan tersedia
upd-install-title = Instal pembaruan?
# $version: the new version.
upd-install-body = Versi { $version } siap diinstal.
upd-install-closes = Koneksi yang terbuka akan ditutup.
upd-install-restart = Instal dan mulai ulang
upd-new-version = Versi baru { $version }
upd-update = Perbarui
upd-required-title = Perlu pembaruan
upd-later = Nanti
# Small badge in the title bar.
upd-pill = Pembaruan
upd-apply-tip = Klik untuk menginstal pembaruan
upd-service-not-running = Layanan latar belakang tidak berjalan, jadi pembaruan tidak dapat diinstal
upd-checking = Memeriksa pembaruan…
upd-updated-to = Diperbarui ke { $version }
upd-update-to = Perbarui ke { $version }
upd-check-failed = Tidak dapat memeriksa pembaruan
upd-up-to-date = { brand } sudah versi terbaru
upd-check = Periksa pembaruan
upd-auto = Instal pembaruan secara otomatis
upd-auto-tip = Pembaruan diinstal saat tidak ada yang terhubung
upd-failed-error = Pembaruan gagal: { $error }
upd-no-confirmation = Pembaruan tidak melaporkan bahwa prosesnya selesai
upd-windows-by-service = Di Windows, layanan latar belakang yang menginstal pembaruan
