# Account service errors, sign-in through the web browser, connection history.

# The product name. Used inside many other messages.
brand = Mavu Remote

## Account service errors
## Shown when signing in, signing up or managing the account fails.

account-invalid-credentials = Email atau kata sandi salah
account-email-not-confirmed = Email Anda belum diverifikasi
account-user-exists = Email ini sudah terdaftar
account-weak-password = Kata sandi terlalu pendek: gunakan minimal 6 karakter
account-bad-code = Kode verifikasi salah atau sudah kedaluwarsa
account-rate-limited = Terlalu banyak percobaan, coba lagi nanti
account-session-expired = Sesi masuk Anda telah berakhir, silakan masuk lagi
account-clock = Waktu di perangkat ini salah, perbaiki waktu sistem
# $error: the network error, in the system's words.
account-network = Tidak dapat menjangkau layanan akun: { $error }
# $detail: the message the service returned.
account-service-error = Layanan akun mengembalikan kesalahan: { $detail }
account-no-session = Anda belum masuk, silakan masuk terlebih dahulu
account-bad-user-id = ID pengguna tidak valid
account-unknown-result = Layanan akun mengembalikan hasil yang tidak terduga
# $error: why the reply could not be read.
account-bad-data = Layanan akun mengirim balasan yang tidak dapat dibaca: { $error }
account-name-length = Nama kosong atau terlalu panjang
account-bad-request-id = ID permintaan tidak valid
account-request-expired = Permintaan masuk ini sudah kedaluwarsa
# $status: the status code the service answered with.
account-presence-failed = Tidak dapat memperbarui status online perangkat ini ({ $status })
account-login-denied = Proses masuk ditolak
# $error: why sending failed.
account-code-send-failed = Tidak dapat mengirim kode verifikasi: { $error }

## Sign-in through the web browser (Google, Apple and other providers)

oauth-cancelled = Proses masuk dibatalkan
oauth-timeout = Proses masuk terlalu lama, coba lagi
oauth-denied = Proses masuk ditolak
# $provider: the sign-in provider, e.g. Google.
oauth-not-enabled = Masuk dengan { $provider } tidak tersedia
oauth-state-mismatch = Respons masuk tidak cocok dengan permintaan ini, coba lagi
# $error: why the app couldn't wait for the browser.
oauth-cannot-listen = Tidak dapat bersiap menerima hasil masuk dari browser: { $error }
oauth-wait-error = Terjadi masalah saat menunggu browser: { $error }
oauth-no-result = Browser tidak mengembalikan hasil masuk
oauth-signup-disabled = Saat ini akun baru tidak dapat dibuat dengan cara ini
oauth-no-email = Penyedia tidak membagikan alamat email
# $detail: the provider's explanation.
oauth-failed = Gagal masuk: { $detail }
oauth-incomplete = Proses masuk tidak diselesaikan
oauth-expired = Tautan masuk sudah kedaluwarsa, mulai lagi
oauth-cannot-open-browser = Tidak dapat membuka browser web: { $error }
# Web page shown in the browser once the sign-in is done.
oauth-page-done-title = Anda sudah masuk
oauth-page-done = Anda sudah masuk ke { brand }. Anda dapat menutup halaman ini dan kembali ke aplikasi.
# Web page shown in the browser when the sign-in failed.
oauth-page-failed-title = Gagal masuk
oauth-page-failed = Gagal masuk ke { brand }. Tutup halaman ini dan coba lagi di aplikasi.

## Connection history
## One entry per connection: who connected, to which device, how.

# Stands in for a device that is no longer on the account.
connlog-gone = Perangkat yang dihapus
connlog-kind-control = Kontrol jarak jauh
connlog-kind-view = Melihat layar
connlog-kind-files = Transfer file
connlog-kind-console = Konsol
connlog-kind-ports = Penerusan port
# $peer: the device that connected; $host: the device it connected to.
connlog-activity-control = { $peer } mengontrol { $host }
connlog-activity-view = { $peer } melihat layar { $host }
connlog-activity-files = { $peer } bertukar file dengan { $host }
connlog-activity-console = { $peer } membuka konsol di { $host }
connlog-activity-ports = { $peer } meneruskan port dari { $host }
# How the connection was allowed.
connlog-via-account = Akun yang sama
connlog-via-temporary = Kata sandi sementara
connlog-via-fixed = Kata sandi tetap
connlog-via-approval = Diterima di perangkat
connlog-via-resume = Koneksi dilanjutkan
