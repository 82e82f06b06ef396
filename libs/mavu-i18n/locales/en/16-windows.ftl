# Names that Windows shows for the programs, service, firewall rules and virtual display.

## Names shown by Windows

win-name-host = { brand }
win-name-service = { brand } Service
win-name-setup = { brand } Setup
win-service-description = Lets other devices connect to this computer with { brand }.
win-virtual-display = { brand } Virtual Display
