# Nombres que Windows muestra para los programas, el servicio, las reglas del firewall y la pantalla virtual.

## Nombres que muestra Windows

win-name-host = { brand }
win-name-service = Servicio de { brand }
win-name-setup = Instalación de { brand }
win-service-description = Permite que otros dispositivos se conecten a este equipo con { brand }.
win-virtual-display = Pantalla virtual de { brand }
