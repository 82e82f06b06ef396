# Nomes que o Windows mostra para os programas, o serviço, as regras do firewall e a tela virtual.

## Nomes mostrados pelo Windows

win-name-host = { brand }
win-name-service = Serviço do { brand }
win-name-setup = Instalação do { brand }
win-service-description = Permite que outros dispositivos se conectem a este computador com o { brand }.
win-virtual-display = Tela virtual do { brand }
