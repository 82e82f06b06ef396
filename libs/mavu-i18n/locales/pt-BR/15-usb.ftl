# Redirecionamento USB, o auxiliar USB do macOS, ceder um teclado ou mouse,
# instalação de componentes compartilhados.

## Menu USB na janela da sessão

sess-usb = Dispositivos USB
sess-usb-none = Nenhum dispositivo USB
sess-usb-plugging = Conectando…
sess-usb-menu = USB
sess-usb-in-use = Em uso no computador remoto
sess-usb-show-input = Mostrar teclados e mouses
sess-usb-input-note = Teclados e mouses já funcionam sem precisar conectá-los
# Item de menu que inicia a instalação do componente USB.
sess-usb-setup = { ext-install }…
sess-usb-failed = Não foi possível conectar o dispositivo USB: { $error }

## Redirecionamento USB

usb-bad-device = Esse dispositivo USB não pode ser usado
usb-unsupported-host = O computador remoto ainda não aceita dispositivos USB
usb-no-driver = O driver USB não está instalado no computador remoto
# $error: o que deu errado.
usb-attach-failed = O computador remoto não conseguiu conectar o dispositivo USB: { $error }
usb-share-failed = Não foi possível compartilhar o dispositivo USB: { $error }
usb-no-server = O serviço USB deste computador não está em execução: { $error }
usb-refused-view-only = Não é possível conectar dispositivos USB no modo somente visualização

## O auxiliar USB do macOS

usb-setup-title = { usb-helper }
usb-setup-body = Para compartilhar dispositivos USB, o { brand } precisa instalar um auxiliar. Será solicitada uma senha de administrador.
usb-setup-not-now = Agora não
usb-setup-continue = Continuar
# Mostrado na solicitação de senha de administrador do sistema.
usb-setup-admin-prompt = O { brand } quer instalar o auxiliar USB dele.
usb-setup-failed = Não foi possível instalar o auxiliar USB: { $error }
usb-volume-title = Ejete a unidade primeiro
# $helper: o nome do auxiliar (usb-helper).
usb-volume-body = Esta unidade está em uso neste Mac. Ejete-a no Finder para que “{ $helper }” possa compartilhá-la.
# $device: o dispositivo USB.
usb-in-use = “{ $device }” está sendo usado por outro app
# Nome do auxiliar.
usb-helper = Melhorias do { brand }
usb-helper-remove = Remover as melhorias

## Ceder um teclado ou mouse

usb-input-title = Ceder “{ $device }”?
usb-input-body = Enquanto estiver conectado ao computador remoto, ele não funciona neste.
usb-input-last-keyboard = Este é o seu único teclado. Você o recupera quando a conexão terminar.
usb-input-last-mouse = Este é o seu único mouse. Você o recupera quando a conexão terminar.

## Instalação de componentes compartilhados
## Um componente extra de que alguns recursos precisam no computador remoto.

ext-install = Instalar
ext-repair = Reparar
ext-enable = Ativar
ext-mac = Para macOS
ext-win = Para Windows
ext-repaired = Reparado
ext-remove = Remover
ext-ask-boost = O Wi-Fi mais estável precisa de um componente extra no computador remoto.
ext-ask-usb = O compartilhamento de dispositivos USB precisa de um componente extra no computador remoto.
ext-ask-pad = Os controles de jogo precisam de um componente extra no computador remoto.
ext-invite = Peça à pessoa que está no computador remoto para instalá-lo.
ext-sent = Solicitação enviada ao computador remoto
ext-tradeoff = O componente é executado com direitos de sistema. Você pode removê-lo a qualquer momento.
ext-need = Precisa de um componente extra
ext-ready = Pronto
ext-ask-install = O outro lado pede que você instale um componente extra do { brand }
ext-pad-missing = O componente de controles de jogo não está instalado
ext-usb-missing = O componente USB não está instalado
ext-keys = Teclas especiais
ext-ime = Métodos de entrada
