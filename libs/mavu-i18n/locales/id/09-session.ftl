# Main application: remote session window (toolbar, menus, transfer list, connection panel).

## Notices during a session

# $name: a folder's name.
sess-folder-name = { $name } (folder)
sess-control-requested = Meminta kontrol…
sess-waiting-confirm = Menunggu konfirmasi dari pihak lain…
sess-control-granted = Sekarang Anda memegang kontrol
sess-privacy-on = Layar privasi aktif: orang di komputer jarak jauh melihat layar gelap
sess-virtual-display-error = Masalah layar virtual: { $error }
# $reason: why the account connection didn't work.
sess-account-fallback = Tidak dapat terhubung melalui akun Anda ({ $reason }), menghubungkan dengan kata sandi
sess-quality-lowered = Kualitas gambar diturunkan karena jaringan lambat
sess-quality-recovering = Jaringan membaik, menaikkan kualitas gambar…
sess-network-poor-notice = Jaringan buruk, jadi gambar mungkin tersendat
sess-pick-folder-title = Pilih folder untuk dikirim
sess-pick-files-title = Pilih file untuk dikirim
sess-host-updating = Komputer jarak jauh sedang memperbarui { brand }…
sess-reconnecting-network = Jaringan berubah, menghubungkan ulang…

## Sample entries for screenshots

sess-demo-file-report = Laporan triwulan.pdf
sess-demo-folder = File proyek
sess-demo-no-answer = Pihak lain tidak menjawab
sess-demo-photos = Foto liburan
sess-demo-long-name = File dengan nama yang terlalu panjang untuk daftar ini.mov
sess-demo-recording = Rekaman layar.mov

## Statistics overlay
## Numbers arrive already formatted; ms = milliseconds.

sess-stats-latency = Latensi { $p50 } md · p95 { $p95 } md
# $decode: decoding time; $lost: lost frames; $fixed: frames repaired.
sess-stats-decode = Dekode { $decode } md · hilang { $lost } · diperbaiki { $fixed }
# $size: e.g. 1920×1080; $native: the remote screen's own size.
sess-stats-picture = Gambar { $size }
sess-stats-picture-native = Gambar { $size } (asli { $native })
sess-stats-host = Tangkap { $capture } md · enkode { $encode } md · { $fps } fps
# $mbps: bitrate limit; $qp: quantizer; $shown: frames shown per second.
sess-stats-cap = Batas { $mbps } Mbit/s · QP { $qp } · { $shown } fps ditampilkan
sess-stats-audio = Buffer audio { $buffer } md · disamarkan { $concealed } · kekurangan data { $underruns }
sess-confirm-code-hint = Pastikan layar lainnya menampilkan kode yang sama

## Toolbar

sess-fullscreen = Layar penuh
sess-fullscreen-exit = Keluar dari layar penuh
sess-screen = Layar
# $n: the screen's number.
sess-screen-n = Layar { $n }
sess-quality = Kualitas
sess-keys = Tombol
sess-files = File
sess-sound = Suara
sess-display-tip = Layar { $n } · { $size }
sess-sound-on = Suara aktif
sess-sound-off = Suara nonaktif
sess-remote-sound-on = Suara komputer jarak jauh aktif
sess-remote-sound-off = Suara komputer jarak jauh nonaktif
sess-end-tip = Akhiri koneksi
sess-fold-toolbar = Sembunyikan bilah alat
sess-show-toolbar = Tampilkan bilah alat
sess-reconnecting = Menghubungkan ulang…
sess-reconnecting-tag = Menghubungkan ulang
sess-privacy = Layar privasi
sess-waiting-approval = Menunggu persetujuan…
sess-resume-control = Ambil kontrol
sess-old-host-no-switch = Versi komputer jarak jauh tidak dapat beralih antara melihat dan mengontrol
sess-resume-tip-account = Ambil kembali kontrol perangkat ini
sess-resume-tip = Minta pihak lain mengizinkan Anda mengambil kontrol

## Screen menu

sess-display-n = Layar { $n }
sess-display-n-primary = Layar { $n } (utama)
sess-display-all = Semua layar
sess-add-virtual = Tambah layar virtual
sess-virtual-unsupported = Komputer jarak jauh tidak mendukung layar virtual
sess-add-virtual-tip = Menambahkan layar di komputer jarak jauh yang hanya Anda lihat
# $count: virtual displays there are.
sess-remove-virtual =
    { $count ->
        [1] Hapus layar virtual
       *[other] Hapus semua layar virtual
    }
sess-privacy-tip = Menggelapkan layar jarak jauh dan memblokir keyboard serta mouse-nya, sehingga orang di sana tidak dapat melihat atau mengganggu

## Keys menu

sess-send-cad = Kirim Ctrl+Alt+Del
sess-ime = Metode input
sess-ime-local-tip = Mengetik dengan metode input perangkat ini
sess-ctrl-as-cmd = Ctrl sebagai ⌘ Command
sess-ctrl-as-cmd-tip = Ctrl di keyboard ini berfungsi sebagai ⌘ Command di Mac jarak jauh
sess-ime-remote = Metode input jarak jauh
sess-ime-remote-tip = Mengetik dengan metode input komputer jarak jauh
sess-view-only-tip-account = Anda hanya melihat. Anda dapat mengambil kontrol kapan saja.
sess-view-only-tip = Anda hanya melihat. Minta pihak lain mengizinkan Anda mengambil kontrol.
sess-allow-shortcuts = Kirim pintasan sistem
sess-allow-shortcuts-tip = Pintasan seperti Alt+Tab dikirim ke komputer jarak jauh, bukan ke komputer ini

## Files menu and transfer list

sess-send-files = Kirim file…
sess-send-files-tip = Salin file ke komputer jarak jauh
sess-send-folder = Kirim folder…
sess-file-window = Jendela transfer file
sess-file-window-tip = Jelajahi file di kedua komputer dan salin di antara keduanya
# $count: transfers in progress.
sess-running-count =
    { $count } transfer sedang berlangsung
# $count: transfers that failed.
sess-failed-count =
    { $count } transfer gagal
sess-transfers = Transfer
sess-open-folder = Buka folder
sess-clear-finished = Hapus yang selesai

## Quality menu

sess-health-good = Koneksi baik
sess-health-fair = Koneksi cukup
sess-health-poor = Koneksi buruk
sess-preset-recommended = Direkomendasikan
# $res: a resolution such as 1080p; $fps: frames per second.
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Resolusi asli
sess-quality-game = Mode game
sess-steady-wifi = Wi-Fi lebih stabil
sess-boost-check = Memeriksa apakah fitur ini dapat diaktifkan…
# $height: picture height in pixels, e.g. 1080.
sess-res-max = Hingga { $height }p
sess-resolution = Resolusi
sess-frame-rate = Laju frame
sess-bitrate-cap = Batas laju bit
sess-fps-value = { $fps } fps

## Transfer entries

sess-paused-network = Dijeda, menunggu jaringan
sess-preparing = Menyiapkan…
# $time: e.g. “2 min 5 s”.
sess-time-left = Sisa { $time }
# $size: e.g. “12 MB”; $folder: where it went.
sess-sent-to = { $size } terkirim ke { $folder }
sess-downloaded = { $size } terunduh
sess-failed = Gagal
# Durations: $h hours, $m minutes, $s seconds.
sess-dur-hm = { $h } j { $m } mnt
sess-dur-ms = { $m } mnt { $s } dtk
sess-dur-s = { $s } dtk

## Connection panel

sess-path-proxy = Melalui proxy lokal
sess-path-lan = Langsung di jaringan lokal
sess-path-ipv6 = Langsung melalui IPv6
sess-path-punched = Langsung menembus router
sess-path-relay = Melalui server relai
sess-link-tip = Cara perangkat ini menjangkau komputer jarak jauh
# $path: one of the sess-path- texts; $note: more detail.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = Resolusi diturunkan secara otomatis agar gambar tetap mulus
sess-auto-720 = Otomatis (hingga 720p)
sess-row-latency = Latensi
sess-row-bitrate = Laju bit
sess-row-addr = Alamat
sess-row-connected = Lama terhubung
sess-row-latency-p95 = Latensi (p95)
sess-row-decode = Dekode
sess-row-remote-screen = Layar jarak jauh
sess-row-capture-encode = Tangkap / enkode
sess-row-send-fps = Frame terkirim
sess-row-qp = Kuantiser (QP)
sess-row-loss = Paket hilang
sess-row-audio-buffer = Buffer audio
sess-row-audio-fix = Audio diperbaiki
sess-less = Lebih sedikit
sess-more = Lebih banyak
sess-show-stats = Tampilkan statistik
sess-show-stats-tip = Tampilkan detail teknis koneksi di layar
