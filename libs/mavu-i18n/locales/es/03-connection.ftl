# Ruta de red de una conexión, conexión a través del servidor, inicio de sesión en el
# dispositivo remoto, conexión y sesión en curso en el controlador, errores en
# palabras sencillas, reenvío de puertos en el controlador, rechazo del servidor al iniciar sesión.

## Ruta de red de una conexión
## Se muestra en los detalles de la conexión; "P2P" significa una ruta directa entre pares.

route-lan = LAN directa
route-lan-proxy = LAN directa (a través de proxy local)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, a través de proxy local)
route-punched = P2P (perforación NAT)
route-punched-proxy = P2P (perforación NAT, a través de proxy local)
route-relay = Retransmisión
route-relay-proxy = Retransmisión (a través de proxy local)

## Ubicaciones de retransmisión

relay-site-cn-sh = Shanghái, China

## Conexión a través del servidor

signal-lost = Se perdió la conexión con el servidor
signal-cannot-connect = No se puede conectar con el servidor
signal-version-mismatch = Esta versión de { brand } es demasiado antigua, actualícela
signal-update-required = Esta versión de { brand } ya no es compatible. Actualícela para seguir conectándose.
signal-identity-refused = El servidor no aceptó la identidad de este dispositivo
# $message: el motivo del servidor.
signal-refused = El servidor rechazó la conexión: { $message }
peer-no-response = El dispositivo remoto no responde
peer-no-reply = El dispositivo remoto no respondió a tiempo
connect-unknown-device = No hay ningún dispositivo con este ID
connect-offline = El dispositivo está sin conexión
connect-rejected = El dispositivo rechazó la conexión
connect-rate-limited = Demasiados intentos de conexión, vuelva a intentarlo más tarde
connect-self = Este es el ID de este mismo dispositivo
connect-key-changed = La identidad del dispositivo remoto ha cambiado. Conéctese solo si sabe por qué.

## Rechazo del servidor al iniciar sesión

account-reject-bad-cert = El servidor no aceptó el certificado de este dispositivo
account-reject-clock = La hora de este dispositivo es incorrecta, corrija la hora del sistema
account-reject-expired = Su sesión ha caducado, vuelva a iniciar sesión
account-reject-wrong-account = Este dispositivo pertenece a otra cuenta
account-reject-not-bound = Este dispositivo no está vinculado a ninguna cuenta
account-reject-disabled = Esta cuenta se ha deshabilitado

## Inicio de sesión en el dispositivo remoto

auth-resume-expired = La sesión ha caducado, vuelva a conectarse
auth-approval-denied = El lado remoto rechazó la conexión o no respondió
auth-password-wrong = Contraseña incorrecta
auth-refused = El dispositivo remoto rechazó la conexión
# $kind: el tipo de conexión, p. ej., «Reenvío de puertos».
auth-peer-too-old-for = El dispositivo remoto necesita una versión más reciente de { brand } para «{ $kind }»
auth-password-needed = Introduzca la contraseña del dispositivo remoto
# $seconds: cuánto hay que esperar.
auth-too-many-tries = Demasiados intentos, vuelva a intentarlo en { $seconds ->
        [one] { $seconds } segundo
       *[other] { $seconds } segundos
    }
auth-no-password = El dispositivo remoto no tiene ninguna contraseña establecida
auth-peer-identity-failed = No se pudo verificar la identidad del dispositivo remoto

## Conexión, en el controlador

status-connecting = Conectando…
status-connecting-server = Conectando con el servidor…
status-finding-device = Buscando el dispositivo…
# $name: el nombre del dispositivo remoto.
status-connecting-to = Conectando con «{ $name }»…
status-waiting-approval = Esperando a que el otro lado acepte…
status-checking-password = Comprobando la contraseña…
status-checking-account = Comprobando la cuenta…
status-waiting-picture = Esperando la imagen…

## Una sesión en curso, en el controlador

session-disconnected = Desconectado
session-control-closed = Se cerró la conexión
session-drops-at-once = La conexión se corta en cuanto empieza. Compruebe la red o el firewall.
session-host-updating = El equipo remoto está actualizando { brand } y volverá en breve
session-no-decoder = Este dispositivo no puede decodificar el vídeo del equipo remoto
session-undecodable = No se puede decodificar el vídeo del equipo remoto
session-no-picture = No llega ninguna imagen del equipo remoto
session-picture-dropping = La imagen está perdiendo fotogramas, la red es demasiado lenta
session-picture-other-way = La imagen no llega, se está probando otra vía
session-picture-dropped = La imagen dejó de llegar
session-privacy-old-host = La versión del equipo remoto no admite la pantalla de privacidad
controller-ended = Se finalizó la conexión
connection-lost = Se perdió la conexión

## Errores en palabras sencillas

error-generic = Se produjo un error
error-retry = Se produjo un error, vuelva a intentarlo
error-permission = Permiso denegado
error-not-found = No se encontró
error-disk-full = El disco está lleno
error-exists = Ya existe
error-timeout = Tardó demasiado
error-peer-offline = El otro dispositivo está sin conexión
error-unreachable = No se puede acceder al otro dispositivo
error-refused = Se rechazó la conexión

## Reenvío de puertos, en el controlador

# $port: un puerto de este equipo.
ports-local-in-use = El puerto { $port } ya está en uso en este equipo
ports-local-denied = No se permite usar el puerto { $port } en este equipo
ports-local-failed = No se pudo abrir el puerto { $port } en este equipo: { $error }
ports-host-no-response = El equipo remoto no responde
ports-host-closed = El equipo remoto cerró el reenvío
ports-closed = Se cerró el reenvío
ports-link-timeout = Se agotó el tiempo de espera de la conexión reenviada
ports-unsupported = El equipo remoto no admite el reenvío de puertos
