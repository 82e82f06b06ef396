# Network path of a connection, connecting through the server, signing in to the
# remote device, connecting and a running session on the controller, errors in
# plain words, port forwarding on the controller, refusal by the server at sign-on.

## Network path of a connection
## Shown in the connection details; "P2P" means a direct peer-to-peer path.

route-lan = LAN langsung
route-lan-proxy = LAN langsung (melalui proxy lokal)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, melalui proxy lokal)
route-punched = P2P (menembus NAT)
route-punched-proxy = P2P (menembus NAT, melalui proxy lokal)
route-relay = Relai
route-relay-proxy = Relai (melalui proxy lokal)

## Relay sites

relay-site-cn-sh = Shanghai, Tiongkok

## Connecting through the server

signal-lost = Koneksi ke server terputus
signal-cannot-connect = Tidak dapat terhubung ke server
signal-version-mismatch = Versi { brand } ini terlalu lama, perbarui aplikasinya
signal-update-required = Versi { brand } ini tidak lagi didukung. Perbarui agar tetap dapat terhubung.
signal-identity-refused = Server tidak menerima identitas perangkat ini
# $message: the server's reason.
signal-refused = Server menolak koneksi: { $message }
peer-no-response = Perangkat jarak jauh tidak merespons
peer-no-reply = Perangkat jarak jauh tidak menjawab tepat waktu
connect-unknown-device = Tidak ada perangkat dengan ID ini
connect-offline = Perangkat sedang offline
connect-rejected = Perangkat menolak koneksi
connect-rate-limited = Terlalu banyak percobaan koneksi, coba lagi nanti
connect-self = Ini adalah ID perangkat ini sendiri
connect-key-changed = Identitas perangkat jarak jauh telah berubah. Hubungkan hanya jika Anda tahu alasannya.

## Refusal by the server at sign-on

account-reject-bad-cert = Server tidak menerima sertifikat perangkat ini
account-reject-clock = Waktu di perangkat ini salah, perbaiki waktu sistem
account-reject-expired = Sesi masuk Anda telah berakhir, silakan masuk lagi
account-reject-wrong-account = Perangkat ini milik akun lain
account-reject-not-bound = Perangkat ini belum ditautkan ke akun
account-reject-disabled = Akun ini telah dinonaktifkan

## Signing in to the remote device

auth-resume-expired = Sesi telah berakhir, hubungkan lagi
auth-approval-denied = Pihak jarak jauh menolak koneksi atau tidak merespons
auth-password-wrong = Kata sandi salah
auth-refused = Perangkat jarak jauh menolak koneksi
# $kind: the kind of connection, e.g. “Port forwarding”.
auth-peer-too-old-for = Perangkat jarak jauh memerlukan versi { brand } yang lebih baru untuk { $kind }
auth-password-needed = Masukkan kata sandi perangkat jarak jauh
# $seconds: how long to wait.
auth-too-many-tries = Terlalu banyak percobaan, coba lagi dalam { $seconds } detik
auth-no-password = Perangkat jarak jauh belum memiliki kata sandi
auth-peer-identity-failed = Tidak dapat memverifikasi identitas perangkat jarak jauh

## Connecting, on the controller

status-connecting = Menghubungkan…
status-connecting-server = Menghubungkan ke server…
status-finding-device = Mencari perangkat…
# $name: the remote device's name.
status-connecting-to = Menghubungkan ke “{ $name }”…
status-waiting-approval = Menunggu pihak lain menerima…
status-checking-password = Memeriksa kata sandi…
status-checking-account = Memeriksa akun…
status-waiting-picture = Menunggu gambar…

## A running session, on the controller

session-disconnected = Terputus
session-control-closed = Koneksi ditutup
session-drops-at-once = Koneksi terputus begitu dimulai. Periksa jaringan atau firewall.
session-host-updating = Komputer jarak jauh sedang memperbarui { brand } dan akan segera kembali
session-no-decoder = Perangkat ini tidak dapat mendekode video dari komputer jarak jauh
session-undecodable = Video dari komputer jarak jauh tidak dapat didekode
session-no-picture = Tidak ada gambar yang diterima dari komputer jarak jauh
session-picture-dropping = Gambar kehilangan frame, jaringan terlalu lambat
session-picture-other-way = Gambar tidak sampai, mencoba jalur lain
session-picture-dropped = Gambar berhenti diterima
session-privacy-old-host = Versi komputer jarak jauh tidak mendukung layar privasi
controller-ended = Koneksi telah diakhiri
connection-lost = Koneksi terputus

## Errors in plain words

error-generic = Terjadi masalah
error-retry = Terjadi masalah, coba lagi
error-permission = Izin ditolak
error-not-found = Tidak ditemukan
error-disk-full = Disk penuh
error-exists = Sudah ada
error-timeout = Waktu habis
error-peer-offline = Perangkat lain sedang offline
error-unreachable = Tidak dapat menjangkau perangkat lain
error-refused = Koneksi ditolak

## Port forwarding, on the controller

# $port: a port on this computer.
ports-local-in-use = Port { $port } sudah digunakan di komputer ini
ports-local-denied = Tidak diizinkan menggunakan port { $port } di komputer ini
ports-local-failed = Tidak dapat membuka port { $port } di komputer ini: { $error }
ports-host-no-response = Komputer jarak jauh tidak merespons
ports-host-closed = Komputer jarak jauh menutup penerusan
ports-closed = Penerusan ditutup
ports-link-timeout = Waktu koneksi yang diteruskan habis
ports-unsupported = Komputer jarak jauh tidak mendukung penerusan port
