# Main application: start screen, settings, sign-in, tray and notifications.

## Account: signing in on a new device

acct-wait-approval-info = Setujui proses masuk ini di perangkat yang sudah masuk ke akun Anda.
acct-code-new-device = Ini perangkat baru. Masukkan kode yang kami kirim ke email Anda.
acct-code-sign-up = Masukkan kode yang kami kirim ke email Anda untuk menyelesaikan pendaftaran.
acct-removed = Perangkat ini telah dihapus dari akun Anda
acct-host-left = Komputer ini tidak lagi ada di akun Anda
acct-oauth-signing-in = Sedang masuk…
# $provider: the sign-in provider, e.g. Google.
acct-oauth-continue = Lanjutkan masuk dengan { $provider } di browser Anda
acct-oauth-return = Kembali ke sini setelah selesai
acct-oauth-button = Lanjutkan dengan { $provider }
# Between the email form and the provider buttons.
acct-or = atau

## Tray and menu bar

tray-still-running = { brand } masih berjalan
tray-hidden-balloon = { brand } tetap berjalan di latar belakang. Perangkat lain masih dapat terhubung.
# $place: “menubar” on a Mac, “tray” elsewhere; $this: “mac” or “pc”.
tray-note-body =
    { brand } tetap berjalan di { $place ->
        [menubar] bilah menu
       *[tray] baki sistem
    }, dan orang lain masih dapat terhubung ke { $this ->
        [mac] Mac ini
       *[pc] komputer ini
    }. Klik ikonnya di sana untuk membukanya.
tray-hosting-on = Akses jarak jauh aktif

## Settings

# $place: “menubar” on a Mac, “tray” elsewhere.
settings-close-to-tray =
    Tetap berjalan di { $place ->
        [menubar] bilah menu
       *[tray] baki sistem
    } saat jendela ditutup
settings-autostart = Jalankan { brand } saat komputer ini dinyalakan
settings-tab-general = Umum
settings-tab-security = Keamanan
settings-tab-about = Tentang
settings-share-wallpaper = Tampilkan wallpaper desktop ke perangkat jarak jauh
settings-appearance = Tampilan
settings-theme-system = Sama dengan sistem
settings-theme-light = Terang
settings-theme-dark = Gelap
settings-cmd-as-ctrl = Gunakan ⌘ Command sebagai Ctrl
settings-cmd-as-ctrl-tip = Saat Anda mengontrol komputer Windows atau Linux dari Mac ini, ⌘ Command berfungsi sebagai Ctrl, sehingga ⌘C dan ⌘V menyalin dan menempel seperti biasa.
settings-host-permissions = Yang boleh dilakukan orang lain di komputer ini
settings-identity = Identitas perangkat
settings-copy-identity = Salin kunci identitas
settings-logs = Log
settings-open-logs = Buka folder log

## Start screen: notices and windows

# $name: the device that is signing in.
home-login-request = “{ $name }” ingin masuk ke akun Anda
home-login-request-sub = Izinkan hanya jika itu perangkat Anda sendiri
home-cert-renewing = Memperbarui sertifikat perangkat ini…
# Window titles. $name: the remote device.
home-title-files = File di { $name }
home-title-console = Konsol di { $name }
home-title-view = Melihat { $name }
home-title-control = Mengontrol { $name }
home-window-failed = Tidak dapat membuka jendela: { $error }
home-enter-id = Masukkan ID perangkat
# $title: the window that closed.
home-crashed = “{ $title }” tertutup secara tidak terduga
home-reopen = Buka lagi
home-crash-report = Kirim laporan kerusakan?
home-crash-report-sub = Laporan ini membantu kami memperbaiki masalah. Laporan tidak berisi file maupun konten layar.
home-send = Kirim
home-dont-send = Jangan kirim
home-settings-menu = Pengaturan
home-sign-in-up = Masuk atau daftar
home-login-waiting = Menunggu persetujuan…
home-login-confirm-email = Periksa email Anda untuk mengonfirmasi bahwa ini Anda
home-login-new-device = Perangkat baru: konfirmasi bahwa ini Anda
home-login-title = Masuk ke { brand }

## Start screen: connecting to a remote device

home-control-remote = Kontrol perangkat jarak jauh
home-password-optional-note = Tanpa kata sandi, pihak lain akan diminta untuk menerima
home-device-id = ID perangkat
home-password-optional = Kata sandi (opsional)
home-trust-new-key = Percayai identitas baru dan hubungkan
home-recent = Terbaru
home-remote-computer = Komputer jarak jauh
home-recent-forget = Hapus dari daftar terbaru
home-recent-connect-saved = Hubungkan dengan kata sandi tersimpan
home-recent-fill = Isi ID

## Start screen: a request to connect to this computer

# $kind: control, view, files, console or ports (control when unknown);
# $name: the device asking; $this: “mac” or “pc”.
home-approval-title =
    { $kind ->
       *[control] “{ $name }” ingin mengontrol { $this ->
            [mac] Mac ini
           *[pc] komputer ini
        }
        [view] “{ $name }” ingin melihat { $this ->
            [mac] Mac ini
           *[pc] komputer ini
        }
        [files] “{ $name }” ingin mentransfer file ke { $this ->
            [mac] Mac ini
           *[pc] komputer ini
        }
        [console] “{ $name }” ingin membuka konsol { $this ->
            [mac] Mac ini
           *[pc] komputer ini
        }
        [ports] “{ $name }” ingin meneruskan port { $this ->
            [mac] Mac ini
           *[pc] komputer ini
        }
    }
home-approval-peer-id = ID perangkat mereka { $id }
home-approval-upgrade = Mereka sedang melihat komputer ini dan meminta untuk mengambil alih kontrol
home-approval-code = Pastikan layar mereka menampilkan kode ini:
home-approve = Terima

## Start screen: this computer as a host

# $this: “mac” or “pc”.
home-this-computer =
    { $this ->
        [mac] Mac ini
       *[pc] Komputer ini
    }
home-more-settings = Pengaturan lainnya
home-allow-peer = Izinkan perangkat yang terhubung untuk
home-allow-clipboard = Berbagi papan klip
home-allow-audio = Mendengar suara komputer ini
home-allow-send-files = Mengirim file ke komputer ini
home-allow-browse = Menjelajahi dan mengunduh file
home-keep-awake = Jaga komputer ini tetap aktif selama terhubung
home-keep-awake-tip = Mencegah komputer ini masuk mode tidur selama ada yang terhubung, sehingga koneksi tidak terputus.
home-port-mapping = Buka port di router (UPnP)
home-port-mapping-tip = Meminta router membuka port, sehingga lebih banyak perangkat dapat terhubung secara langsung.
home-account-control = Perangkat saya terhubung tanpa bertanya
home-account-control-tip = Perangkat yang masuk ke akun Anda dapat terhubung ke komputer ini tanpa kata sandi atau persetujuan.
home-hosting-off = Akses jarak jauh nonaktif
home-hosting-on = Akses jarak jauh aktif
home-reinstall = Instal ulang layanan latar belakang
home-hosting-tip-mac = Perangkat lain dapat terhubung ke Mac ini selama { brand } berjalan.
home-hosting-tip = Perangkat lain dapat terhubung ke komputer ini selama { brand } berjalan.
home-temp-password = Kata sandi sementara
home-copy-id-and-password = Salin ID dan kata sandi
# Text put on the clipboard by home-copy-id-and-password.
home-id-and-password-clip =
    ID perangkat { brand }: { $id }
    Kata sandi: { $password }
home-new-temp-password = Kata sandi sementara baru
home-fixed-password = Kata sandi tetap
home-not-set = Belum diatur
home-change = Ubah
home-set = Atur
home-fixed-password-tip = Kata sandi tetap tidak berubah sampai Anda mengubahnya, sehingga Anda dapat terhubung meski tidak ada orang di komputer ini untuk menerima.
home-clear = Hapus
home-new-password = Kata sandi baru
home-repeat-password = Ulangi kata sandi
home-password-min8 = Minimal 8 karakter
home-passwords-differ = Kata sandi tidak cocok
# Who is connected now. $name: the connected device.
home-conn-viewing = “{ $name }” sedang melihat layar ini
home-conn-controlling = “{ $name }” sedang mengontrol komputer ini
home-conn-console = “{ $name }” membuka konsol
home-conn-ports = “{ $name }” sedang meneruskan port
home-conn-files = “{ $name }” sedang mentransfer file

## Start screen: signing in and signing up

home-waiting-other-device = Menunggu persetujuan di perangkat Anda yang lain…
home-use-email-code = Gunakan kode email saja
home-use-approval = Setujui di perangkat lain saja
home-no-approver = Tidak ada perangkat Anda yang lain yang sedang online untuk menyetujui ini
# $email: where the code went.
home-code-sent-to = Kami telah mengirim kode ke { $email }
home-code-hint = Kode 6 digit
home-email = Email
home-password-rules = Minimal 6 karakter
home-password = Kata sandi
home-signing-in = Sedang masuk…
home-signing-up = Membuat akun Anda…
home-verify = Verifikasi
home-verifying = Memverifikasi…
home-no-account = Belum punya akun?
home-have-account = Sudah punya akun?
# $seconds: until a new code can be sent.
home-resend-wait = Kirim ulang dalam { $seconds } dtk
home-resend = Kirim ulang kode

## Settings: About

about-updates = Pembaruan
about-copy-version = Salin versi
about-host-build = Versi layanan latar belakang
about-support = Dukungan
about-copy-email = Salin alamat email
about-terms = Ketentuan Layanan
about-privacy = Kebijakan Privasi
about-licenses = Lisensi sumber terbuka
about-licenses-bundled = Lisensi komponen yang disertakan
# $count: number of libraries listed.
about-licenses-libraries = Pustaka ({ $count })

## Feedback

feedback-row = Masukan
feedback-open = Kirim masukan…
feedback-hint = Ceritakan apa yang terjadi atau apa yang ingin Anda lihat
feedback-attach-logs = Lampirkan log
feedback-note = Log membantu kami menemukan masalah. Log tidak berisi kata sandi, file, maupun konten layar.
feedback-send = Kirim
feedback-sending = Mengirim…
feedback-sent = Terima kasih! Masukan Anda telah dikirim.
feedback-failed = Tidak dapat mengirim masukan Anda: { $error }
# $max: the most characters allowed.
feedback-too-long = Masukan maksimal { $max } karakter

## Sample devices for screenshots

demo-device-office = PC Kantor
demo-device-home = Mac Rumah

## Bar shown while this computer is being accessed

# $count: devices connected to this computer.
hostbar-count =
    { $count } perangkat terhubung
host-now-title = Terhubung ke komputer ini
