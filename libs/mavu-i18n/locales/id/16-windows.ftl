# Names that Windows shows for the programs, service, firewall rules and virtual display.

## Names shown by Windows

win-name-host = { brand }
win-name-service = Layanan { brand }
win-name-setup = Penyiapan { brand }
win-service-description = Memungkinkan perangkat lain terhubung ke komputer ini dengan { brand }.
win-virtual-display = Layar Virtual { brand }
