# Redirección USB, el asistente USB de macOS, ceder un teclado o un ratón,
# instalación de componentes compartidos.

## Menú USB en la ventana de sesión

sess-usb = Dispositivos USB
sess-usb-none = No hay dispositivos USB
sess-usb-plugging = Conectando…
sess-usb-menu = USB
sess-usb-in-use = En uso en el equipo remoto
sess-usb-show-input = Mostrar teclados y ratones
sess-usb-input-note = Los teclados y ratones ya funcionan sin conectarlos
# Elemento de menú que inicia la instalación del componente USB.
sess-usb-setup = { ext-install }…
sess-usb-failed = No se pudo conectar el dispositivo USB: { $error }

## Redirección USB

usb-bad-device = Ese dispositivo USB no se puede usar
usb-unsupported-host = El equipo remoto aún no admite dispositivos USB
usb-no-driver = El controlador USB no está instalado en el equipo remoto
# $error: lo que salió mal.
usb-attach-failed = El equipo remoto no pudo conectar el dispositivo USB: { $error }
usb-share-failed = No se pudo compartir el dispositivo USB: { $error }
usb-no-server = El servicio USB de este equipo no se está ejecutando: { $error }
usb-refused-view-only = No se pueden conectar dispositivos USB en el modo de solo visualización

## El asistente USB de macOS

usb-setup-title = { usb-helper }
usb-setup-body = Para compartir dispositivos USB, { brand } necesita instalar un asistente. Se le pedirá una contraseña de administrador.
usb-setup-not-now = Ahora no
usb-setup-continue = Continuar
# Se muestra en la solicitud de contraseña de administrador del sistema.
usb-setup-admin-prompt = { brand } quiere instalar su asistente USB.
usb-setup-failed = No se pudo instalar el asistente USB: { $error }
usb-volume-title = Expulse primero la unidad
# $helper: el nombre del asistente (usb-helper).
usb-volume-body = Esta unidad está en uso en este Mac. Expúlsela en el Finder para que «{ $helper }» pueda compartirla.
# $device: el dispositivo USB.
usb-in-use = Otra aplicación está usando «{ $device }»
# Nombre del asistente.
usb-helper = Mejoras de { brand }
usb-helper-remove = Quitar las mejoras

## Ceder un teclado o un ratón

usb-input-title = ¿Ceder «{ $device }»?
usb-input-body = Mientras esté conectado al equipo remoto, no funcionará en este.
usb-input-last-keyboard = Este es su único teclado. Lo recuperará cuando finalice la conexión.
usb-input-last-mouse = Este es su único ratón. Lo recuperará cuando finalice la conexión.

## Instalación de componentes compartidos
## Un componente adicional que algunas funciones necesitan en el equipo remoto.

ext-install = Instalar
ext-repair = Reparar
ext-enable = Habilitar
ext-mac = Para macOS
ext-win = Para Windows
ext-repaired = Reparado
ext-remove = Quitar
ext-ask-boost = Para un Wi-Fi más estable se necesita un componente adicional en el equipo remoto.
ext-ask-usb = Para compartir dispositivos USB se necesita un componente adicional en el equipo remoto.
ext-ask-pad = Los mandos de juego necesitan un componente adicional en el equipo remoto.
ext-invite = Pida a la persona que está en el equipo remoto que lo instale.
ext-sent = Solicitud enviada al equipo remoto
ext-tradeoff = El componente se ejecuta con derechos del sistema. Puede quitarlo en cualquier momento.
ext-need = Necesita un componente adicional
ext-ready = Listo
ext-ask-install = El otro lado le pide que instale un componente adicional de { brand }
ext-pad-missing = El componente de mandos de juego no está instalado
ext-usb-missing = El componente USB no está instalado
ext-keys = Teclas especiales
ext-ime = Métodos de entrada
