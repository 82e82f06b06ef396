# File transfer on the host, transfers on the controller.

## File transfer on the host
## Sent by the host to the controller when a file operation fails.

files-not-connected = Tidak terhubung ke komputer jarak jauh
files-old-host = Komputer jarak jauh memerlukan versi { brand } yang lebih baru untuk ini
files-old-host-mkdir = Komputer jarak jauh memerlukan versi { brand } yang lebih baru untuk membuat folder
files-refused-view-only = File tidak dapat ditransfer dalam mode hanya melihat
files-refused-receive = Pihak jarak jauh tidak menerima file
files-refused-browse = Pihak jarak jauh tidak mengizinkan penjelajahan dan pengunduhan file miliknya
# $path: the path on the host.
files-bad-path = Jalur tidak didukung: { $path }
files-cannot-open = Tidak dapat membuka { $path }
files-not-a-file = Bukan file: { $path }
files-not-a-folder = Bukan folder: { $path }
files-resume-beyond-end = Posisi lanjutan melewati akhir file
files-shrank-while-sending = File menjadi lebih kecil saat sedang dikirim
# $name: the name that was refused.
files-bad-name = Nama file tidak valid: { $name }
files-bad-folder-name = Nama folder tidak valid
files-name-taken = File atau folder dengan nama ini sudah ada
files-cannot-make-folder = Tidak dapat membuat folder { $path }
files-folder-missing = Folder tidak ada: { $path }
files-cannot-create-path = Tidak dapat membuat { $path }
files-cannot-write = Tidak dapat menulis ke { $path }

## Starting points of the host's file list

files-root-desktop = Desktop
files-root-documents = Dokumen
files-root-documents-mac = Dokumen
files-root-downloads = Unduhan
files-root-home = Beranda
files-root-disk = Disk (/)
# $drive: a Windows drive letter, e.g. C:
files-root-local-disk = Disk Lokal ({ $drive })

## Transfers on the controller

transfer-cancelled = Dibatalkan
transfer-clipboard = Papan klip
# Tags after a transfer's name. $name: the file or folder.
transfer-tag-clipboard = { $name } (papan klip)
transfer-tag-download = { $name } (unduhan)
# $name: the folder; $count: files in it.
transfer-folder-label = { $name } ({ $count } file)
transfer-not-resumed = Transfer tidak dapat dilanjutkan, jadi dimulai dari awal
transfer-interrupted = Transfer terputus
# $max: the most files allowed at once.
transfer-too-many-files = Terlalu banyak file: maksimal { $max } sekaligus
transfer-empty-folder = Folder kosong
transfer-cannot-open-error = Tidak dapat membuka { $path }: { $error }
transfer-old-host-into = Versi komputer jarak jauh tidak dapat menerima file ke folder yang dipilih
transfer-old-host-folders = Versi komputer jarak jauh tidak dapat mentransfer folder
transfer-old-host-download-folder = Versi komputer jarak jauh tidak dapat mengunduh folder
transfer-old-host-resume = Versi komputer jarak jauh tidak dapat melanjutkan transfer
transfer-changed-while-sending = File berubah saat sedang dikirim
transfer-not-confirmed = Komputer jarak jauh tidak mengonfirmasi bahwa file telah diterima
# $size: the limit, e.g. “4 GB”.
transfer-folder-too-big = Folder terlalu besar (lebih dari { $size })
transfer-clipboard-too-big = File yang disalin terlalu besar (lebih dari { $size })
transfer-remote-clipboard-too-big = File yang disalin di komputer jarak jauh terlalu besar (lebih dari { $size })
transfer-cannot-stage = Tidak dapat menyiapkan file untuk ditempel: { $error }
transfer-shrank-on-host = File menjadi lebih kecil di komputer jarak jauh saat sedang dikirim
transfer-cannot-create-file = Tidak dapat membuat file
transfer-too-much-data = Data yang diterima lebih banyak daripada ukuran file
# $got: how much arrived; $size: the file's size.
transfer-download-interrupted = Unduhan berhenti setelah { $got } dari { $size }
