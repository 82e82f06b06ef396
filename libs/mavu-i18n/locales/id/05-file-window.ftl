# Main application: file transfer window and console.

## File transfer window: browsing

fw-open-folder-first = Buka folder terlebih dahulu
# $count: items in the folder or selection.
fw-items =
    { $count } item
# $what: a file name or fw-items.
fw-upload-what = Unggah { $what }
fw-download-what = Unduh { $what }
# $count: transfers still running.
fw-unfinished-title =
    { $count } transfer belum selesai
fw-unfinished-close-body = Menutup jendela akan membatalkan transfer yang belum selesai.
fw-unfinished-back-body = Kembali akan membatalkan transfer yang belum selesai.
fw-cancel-and-close = Batalkan dan tutup
fw-cancel-and-back = Batalkan dan kembali
fw-keep-transferring = Lanjutkan transfer
fw-control-tip = Seret file di antara kedua sisi untuk menyalinnya
fw-waiting-approval = Menunggu pihak lain menerima…
fw-reconnecting = Menghubungkan ulang…
# Button that opens the parent folder.
fw-up = Naik
# $folder: the destination folder.
fw-download-to = Unduh ke { $folder }
fw-upload-to = Unggah ke { $folder }
fw-places = Lokasi
fw-new-folder = Folder baru
fw-loading = Memuat…
fw-refresh = Segarkan
fw-col-size = Ukuran
fw-col-modified = Diubah
# $count: how many entries are shown.
fw-truncated = Menampilkan { $count } item pertama
fw-cannot-open = Tidak dapat membuka “{ $name }”
fw-empty-folder = Folder ini kosong
# Default name of a newly created folder.
fw-new-folder-name = Folder baru
fw-upload-to-remote = Unggah ke komputer jarak jauh
fw-download-to-local = Unduh ke komputer ini
fw-cannot-make-folder = Tidak dapat membuat folder: { $error }

## File transfer window: the transfer list

fw-transfers = Transfer
# $count: transfers in progress.
fw-running = { $count } sedang berlangsung
fw-clear-finished = Hapus yang selesai
fw-no-transfers = Belum ada transfer
fw-folder-name = Folder “{ $name }”
fw-show-in-folder = Tampilkan di folder
fw-job-paused = Dijeda
fw-job-preparing = Menyiapkan…
# $speed: e.g. “4.2 MB/s”; $left: time left, e.g. “2 min 5 s”.
fw-job-rate-left = { $speed } · sisa { $left }
fw-job-done = Selesai
fw-job-average = Rata-rata { $speed }
fw-job-failed = Gagal
# Durations: $h hours, $m minutes, $s seconds.
fw-dur-hm = { $h } j { $m } mnt
fw-dur-ms = { $m } mnt { $s } dtk
fw-dur-s = { $s } dtk
fw-cannot-open-error = Tidak dapat membuka { $path }: { $error }

## File transfer window: sample entries for screenshots

fw-demo-report = Laporan triwulan.pdf
fw-demo-notes = Catatan rapat.txt
fw-demo-long-name = File dengan nama yang terlalu panjang untuk muat di dalam daftar.docx
fw-demo-photos = Foto liburan
fw-demo-project = Proyek

## Console

# $lines: lines between the view and the newest output.
term-scrolled-up =
    { $lines } baris baru di bawah
term-closed = Konsol ditutup
term-starting = Memulai konsol…
term-exited = Konsol telah berakhir
# $code: the exit code of the shell.
term-exited-code = Konsol berakhir dengan kode keluar { $code }
