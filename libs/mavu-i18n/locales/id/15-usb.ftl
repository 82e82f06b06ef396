# USB redirection, the macOS USB helper, handing over a keyboard or mouse,
# shared component setup.

## USB menu in the session window

sess-usb = Perangkat USB
sess-usb-none = Tidak ada perangkat USB
sess-usb-plugging = Memasang…
sess-usb-menu = USB
sess-usb-in-use = Digunakan di komputer jarak jauh
sess-usb-show-input = Tampilkan keyboard dan mouse
sess-usb-input-note = Keyboard dan mouse sudah berfungsi tanpa perlu dipasang
# Menu item that starts installing the USB component.
sess-usb-setup = { ext-install }…
sess-usb-failed = Tidak dapat memasang perangkat USB: { $error }

## USB redirection

usb-bad-device = Perangkat USB itu tidak dapat digunakan
usb-unsupported-host = Komputer jarak jauh belum dapat menerima perangkat USB
usb-no-driver = Driver USB belum terinstal di komputer jarak jauh
# $error: what went wrong.
usb-attach-failed = Komputer jarak jauh tidak dapat memasang perangkat USB: { $error }
usb-share-failed = Tidak dapat membagikan perangkat USB: { $error }
usb-no-server = Layanan USB di komputer ini tidak berjalan: { $error }
usb-refused-view-only = Perangkat USB tidak dapat dipasang dalam mode hanya melihat

## The macOS USB helper

usb-setup-title = { usb-helper }
usb-setup-body = Untuk berbagi perangkat USB, { brand } perlu menginstal komponen pembantu. Anda akan diminta memasukkan kata sandi administrator.
usb-setup-not-now = Jangan sekarang
usb-setup-continue = Lanjutkan
# Shown in the system's administrator password prompt.
usb-setup-admin-prompt = { brand } ingin menginstal komponen pembantu USB-nya.
usb-setup-failed = Tidak dapat menginstal komponen pembantu USB: { $error }
usb-volume-title = Keluarkan drive terlebih dahulu
# $helper: the helper's name (usb-helper).
usb-volume-body = Drive ini sedang digunakan di Mac ini. Keluarkan di Finder agar { $helper } dapat membagikannya.
# $device: the USB device.
usb-in-use = “{ $device }” sedang digunakan oleh aplikasi lain
# Name of the helper.
usb-helper = Penyempurnaan { brand }
usb-helper-remove = Hapus penyempurnaan

## Handing over a keyboard or mouse

usb-input-title = Serahkan “{ $device }”?
usb-input-body = Selama terpasang ke komputer jarak jauh, perangkat ini tidak berfungsi di komputer ini.
usb-input-last-keyboard = Ini satu-satunya keyboard Anda. Anda akan mendapatkannya kembali saat koneksi berakhir.
usb-input-last-mouse = Ini satu-satunya mouse Anda. Anda akan mendapatkannya kembali saat koneksi berakhir.

## Shared component setup
## An extra component that some features need on the remote computer.

ext-install = Instal
ext-repair = Perbaiki
ext-enable = Aktifkan
ext-mac = Untuk macOS
ext-win = Untuk Windows
ext-repaired = Diperbaiki
ext-remove = Hapus
ext-ask-boost = Wi-Fi yang lebih stabil memerlukan komponen tambahan di komputer jarak jauh.
ext-ask-usb = Berbagi perangkat USB memerlukan komponen tambahan di komputer jarak jauh.
ext-ask-pad = Pengontrol game memerlukan komponen tambahan di komputer jarak jauh.
ext-invite = Minta orang di komputer jarak jauh untuk menginstalnya.
ext-sent = Permintaan dikirim ke komputer jarak jauh
ext-tradeoff = Komponen ini berjalan dengan hak sistem. Anda dapat menghapusnya kapan saja.
ext-need = Memerlukan komponen tambahan
ext-ready = Siap
ext-ask-install = Pihak lain meminta Anda menginstal komponen tambahan untuk { brand }
ext-pad-missing = Komponen pengontrol game belum terinstal
ext-usb-missing = Komponen USB belum terinstal
ext-keys = Tombol khusus
ext-ime = Metode input
