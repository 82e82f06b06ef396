# Apps para celulares e tablets.

## Erros do núcleo compartilhado do app

ffi-bad-server = Endereço de servidor inválido
ffi-bad-device-id = ID de dispositivo inválido
ffi-sign-in-first = Entre primeiro
ffi-not-my-device = Este dispositivo não está na sua conta
ffi-enter-email-password = Digite seu e-mail e sua senha
ffi-enter-code = Digite o código de verificação
ffi-no-approver = Nenhum dos seus outros dispositivos está on-line para aprovar
# $provider: o provedor de login solicitado.
ffi-unknown-provider = Provedor de login desconhecido: { $provider }
ffi-oauth-gone = O login foi interrompido, comece novamente
ffi-feedback-empty = Escreva seu feedback primeiro
# $max: o número máximo de caracteres permitidos.
ffi-feedback-too-long = O feedback pode ter no máximo { $max } caracteres

## Tela da sessão

phone-hide-keyboard = Ocultar teclado
phone-photos = Fotos
phone-share = Compartilhar

## Lista de dispositivos

phone-dev-connected = Conectado
phone-dev-empty-title = Nenhum dispositivo ainda
phone-dev-empty-note = Instale o { brand } em um computador e entre com a mesma conta para vê-lo aqui.
phone-dev-connect-by-id = Conectar por ID

## O que este celular está usando em um dispositivo

# $device: o computador.
phone-use-title = Em uso em “{ $device }”
phone-use-remote = Controle remoto
phone-use-ports = Redirecionamento de portas
phone-use-end = Encerrar
phone-use-end-all = Encerrar tudo
phone-use-note = Encerrar uma conexão aqui também a fecha no computador.
# $count: conexões em uso.
phone-use-menu = Em uso ({ $count })
# $name: o que está em uso, por exemplo, “Redirecionamento de portas”.
phone-use-end-confirm = Encerrar “{ $name }”?
phone-use-end-body = “{ $name }” em “{ $device }” será encerrado.
phone-use-end-all-confirm = Encerrar todas as conexões?
phone-use-end-all-body = Todas as conexões com “{ $device }” ({ $count }) serão encerradas.
# Vai entre os itens de uma lista.
phone-use-sep = { ", " }

## Modos de toque e de mouse

phone-mode-touch-note = Modo de toque: toque onde quiser clicar
phone-mode-mouse-note = Modo de mouse: mova o ponteiro como em um touchpad
phone-mode-to-touch = Mudar para o modo de toque
phone-mode-to-mouse = Mudar para o modo de mouse
