# Names that Windows shows for the programs, service, firewall rules and virtual display.

## Names shown by Windows

win-name-host = { brand }
win-name-service = Dịch vụ { brand }
win-name-setup = Cài đặt { brand }
win-service-description = Cho phép các thiết bị khác kết nối đến máy tính này bằng { brand }.
win-virtual-display = Màn hình ảo { brand }
