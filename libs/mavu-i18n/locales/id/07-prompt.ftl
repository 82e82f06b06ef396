# Host prompt (the panel): requests to connect, sign-in requests, the connection window.

## Connection window: what each connected device does

prompt-row-control = Mengontrol
prompt-row-view = Melihat
prompt-row-files = Mentransfer file
prompt-row-console = Konsol
prompt-row-ports = Penerusan port

## A request to connect to this computer

# $name: the device asking.
prompt-request-control = “{ $name }” ingin mengontrol komputer ini
prompt-request-view = “{ $name }” ingin melihat komputer ini
prompt-request-files = “{ $name }” ingin mentransfer file ke komputer ini
prompt-request-console = “{ $name }” ingin membuka konsol di komputer ini
prompt-request-ports = “{ $name }” ingin meneruskan port komputer ini
# $id: the other device's ID.
prompt-peer-id = ID perangkat mereka { $id }
prompt-view-to-control = Mereka sedang melihat komputer ini dan meminta untuk mengambil alih kontrol
# Followed by the short code to compare.
prompt-confirm-code = Pastikan layar mereka menampilkan kode ini:
# $seconds: until the request is declined by itself.
prompt-auto-deny =
    Ditolak otomatis dalam { $seconds } detik
prompt-accept = Terima

## A new device signing in to this computer's account

prompt-login-title = Perangkat baru “{ $name }” sedang masuk ke akun komputer ini
prompt-login-not-you = Jika ini bukan Anda, tolak dan ubah kata sandi akun Anda
prompt-login-locked = Kata sandi kunci telah diatur: buka kunci { brand } untuk mengizinkannya

## Connection window: who is connected

prompt-peer-yours = Salah satu perangkat Anda
prompt-peer-temporary = ID perangkat { $id } · kata sandi sementara
prompt-peer-fixed = ID perangkat { $id } · kata sandi tetap
prompt-peer-accepted = ID perangkat { $id } · diterima di komputer ini
prompt-peer-other = ID perangkat { $id }
prompt-allow-control = Izinkan kontrol
prompt-allow-control-tip = Memungkinkan mereka menggunakan keyboard dan mouse komputer ini
prompt-view-only-tip = Mereka dapat melihat layar, tetapi tidak dapat mengontrolnya
prompt-disconnect-all = Putuskan semua
# $name: the USB device in use.
prompt-row-usb = Perangkat USB “{ $name }”
# $count: requests waiting behind this one.
prompt-more-requests =
    { $count } permintaan lagi
