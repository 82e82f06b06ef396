# Names that Windows shows for the programs, service, firewall rules and virtual display.

## Names shown by Windows

win-name-host = { brand }
win-name-service = Служба { brand }
win-name-setup = Установка { brand }
win-service-description = Позволяет другим устройствам подключаться к этому компьютеру через { brand }.
win-virtual-display = Виртуальный дисплей { brand }
