# Texts sent by the host and shown on the controller; console; port forwarding
# checked on the host; screen capture and virtual displays.

## Sent by the host, shown on the controller

host-ended = Komputer jarak jauh mengakhiri koneksi
# $device: the device whose user ended it.
host-ended-by-device = Diputus oleh “{ $device }”
host-no-video = Komputer jarak jauh tidak dapat memulai enkode video, hubungkan lagi
host-no-user = Tidak ada pengguna yang masuk di komputer jarak jauh
# $kind: the kind of connection, e.g. “Console”.
host-kind-unsupported = Komputer jarak jauh tidak mendukung { $kind }
host-view-only-refused = Tidak tersedia dalam mode hanya melihat
host-view-only-forced = Komputer jarak jauh hanya mengizinkan melihat
host-control-denied = Pihak jarak jauh menolak permintaan kontrol atau tidak merespons
host-switched-to-view = Pihak jarak jauh beralih ke mode hanya melihat
host-switched-to-control = Pihak jarak jauh mengizinkan Anda mengambil kontrol
host-mac-no-gamepad = Pengontrol game belum didukung pada host Mac
host-no-gamepad-driver = Driver pengontrol game belum terinstal di komputer jarak jauh
host-mac-no-privacy = Layar privasi belum didukung pada host Mac
host-vd-no-driver-installed = Driver layar virtual belum terinstal di komputer jarak jauh
host-vd-no-driver = Tidak ada driver layar virtual yang tersedia di komputer jarak jauh
host-vd-unsupported-system = Sistem komputer ini tidak mendukung layar virtual
host-vd-unsupported = Layar virtual tidak didukung
host-vd-busy = Layar virtual sedang sibuk, coba lagi sebentar lagi
host-vd-in-use = Koneksi lain sedang menggunakan layar virtual
host-vd-installing = Driver layar virtual sedang diinstal, coba lagi sebentar lagi
host-mac-screen-permission = Mac lain belum mengizinkan perekaman layar untuk { brand }. Di Mac tersebut: Pengaturan Sistem → Privasi & Keamanan → Perekaman Layar & Audio Sistem → aktifkan { brand }.
host-mac-input-permission = Mac lain tidak menerima keyboard dan mouse Anda. Di Mac tersebut: Pengaturan Sistem → Privasi & Keamanan → Aksesibilitas → aktifkan { brand }.

## Privacy screen

# Shown on the host's own screen while the privacy screen is on.
privacy-notice = Komputer ini sedang digunakan dari jarak jauh. Layar disembunyikan demi privasi.
privacy-unsupported = Layar privasi tidak tersedia: { $error }

## Console on the host

console-no-user = Tidak ada pengguna yang masuk di komputer jarak jauh, jadi konsol tidak dapat dibuka
console-cannot-start = Tidak dapat memulai baris perintah
console-cannot-start-pty = Tidak dapat memulai baris perintah (openpty)
console-cannot-start-as-user = Tidak dapat memulai baris perintah sebagai pengguna yang sedang masuk
console-powershell-failed = Tidak dapat memulai PowerShell: { $error }

## Port forwarding, checked on the host

ports-port-zero = Port tidak boleh 0
ports-bad-target = Alamat tujuan tidak valid
# $host: the host name that was looked up.
ports-host-not-found = Komputer jarak jauh tidak dapat menemukan “{ $host }”
ports-resolve-timeout = Waktu habis saat komputer jarak jauh mencari “{ $host }”
ports-target-not-allowed = Alamat ini tidak dapat diteruskan
ports-nothing-listening = Tidak ada yang berjalan di port { $port } pada komputer jarak jauh
# $target: address and port; $error: the system's error.
ports-connect-failed = Komputer jarak jauh tidak dapat terhubung ke { $target }: { $error }
ports-connect-timeout = Waktu habis saat komputer jarak jauh menghubungkan ke { $target }

## Screen capture and virtual displays

screen-recording-unavailable = Izin perekaman layar tidak diberikan atau tidak tersedia: { $error }
# Name of a virtual display. $number: 1, 2, ...
vd-name = Layar virtual { brand } { $number }
vd-driver-not-bundled = Driver layar virtual tidak disertakan dalam instalasi ini
vd-driver-declined = Instalasi driver layar virtual ditolak
# $class: the system class that is missing.
vd-mac-unsupported = Sistem Mac ini tidak mendukung layar virtual (tidak ada { $class })
vd-create-failed = Tidak dapat membuat layar virtual
vd-bad-resolution = Resolusi layar virtual tidak valid
vd-size-refused = Layar virtual tidak menerima { $width }×{ $height }
vd-did-not-appear = Layar virtual tidak muncul
