# Aplicaciones para teléfonos y tabletas.

## Errores del núcleo compartido de la aplicación

ffi-bad-server = Dirección de servidor no válida
ffi-bad-device-id = ID de dispositivo no válido
ffi-sign-in-first = Inicie sesión primero
ffi-not-my-device = Este dispositivo no está en su cuenta
ffi-enter-email-password = Introduzca su correo electrónico y su contraseña
ffi-enter-code = Introduzca el código de verificación
ffi-no-approver = Ninguno de sus otros dispositivos está en línea para aprobarlo
# $provider: el proveedor de inicio de sesión solicitado.
ffi-unknown-provider = Proveedor de inicio de sesión desconocido: { $provider }
ffi-oauth-gone = Se interrumpió el inicio de sesión, vuelva a empezar
ffi-feedback-empty = Escriba primero sus comentarios
# $max: el máximo de caracteres permitidos.
ffi-feedback-too-long = Los comentarios pueden tener como máximo { $max } caracteres

## Pantalla de sesión

phone-hide-keyboard = Ocultar teclado
phone-photos = Fotos
phone-share = Compartir

## Lista de dispositivos

phone-dev-connected = Conectado
phone-dev-empty-title = Aún no hay dispositivos
phone-dev-empty-note = Instale { brand } en un equipo e inicie sesión con la misma cuenta para verlo aquí.
phone-dev-connect-by-id = Conectarse por ID

## Lo que este teléfono está usando en un dispositivo

# $device: el equipo.
phone-use-title = En uso en «{ $device }»
phone-use-remote = Control remoto
phone-use-ports = Reenvío de puertos
phone-use-end = Finalizar
phone-use-end-all = Finalizar todo
phone-use-note = Al finalizar una conexión aquí, también se cierra en el equipo.
# $count: conexiones en uso.
phone-use-menu = En uso ({ $count })
# $name: lo que está en uso, p. ej., «Reenvío de puertos».
phone-use-end-confirm = ¿Finalizar «{ $name }»?
phone-use-end-body = Se finalizará «{ $name }» en «{ $device }».
phone-use-end-all-confirm = ¿Finalizar todas las conexiones?
phone-use-end-all-body = Se finalizarán todas las conexiones con «{ $device }» ({ $count }).
# Va entre los elementos de una lista.
phone-use-sep = { ", " }

## Modos táctil y de ratón

phone-mode-touch-note = Modo táctil: toque donde quiera hacer clic
phone-mode-mouse-note = Modo ratón: mueva el puntero como en un panel táctil
phone-mode-to-touch = Cambiar al modo táctil
phone-mode-to-mouse = Cambiar al modo ratón
