# Textos que envía el anfitrión y se muestran en el controlador; consola; reenvío de puertos
# comprobado en el anfitrión; captura de pantalla y pantallas virtuales.

## Enviados por el anfitrión, mostrados en el controlador

host-ended = El equipo remoto finalizó la conexión
# $device: el dispositivo cuyo usuario la finalizó.
host-ended-by-device = Desconectado por «{ $device }»
host-no-video = El equipo remoto no pudo iniciar la codificación de vídeo, vuelva a conectarse
host-no-user = No hay ningún usuario con la sesión iniciada en el equipo remoto
# $kind: el tipo de conexión, p. ej., «Consola».
host-kind-unsupported = El equipo remoto no admite «{ $kind }»
host-view-only-refused = No disponible en el modo de solo visualización
host-view-only-forced = El equipo remoto solo permite ver
host-control-denied = El lado remoto rechazó la solicitud de control o no respondió
host-switched-to-view = El lado remoto cambió a solo visualización
host-switched-to-control = El lado remoto le permitió tomar el control
host-mac-no-gamepad = Los mandos de juego aún no son compatibles con un anfitrión Mac
host-no-gamepad-driver = El controlador de mandos de juego no está instalado en el equipo remoto
host-mac-no-privacy = La pantalla de privacidad aún no es compatible con un anfitrión Mac
host-vd-no-driver-installed = El controlador de pantalla virtual no está instalado en el equipo remoto
host-vd-no-driver = No hay ningún controlador de pantalla virtual disponible en el equipo remoto
host-vd-unsupported-system = El sistema de este equipo no admite pantallas virtuales
host-vd-unsupported = Las pantallas virtuales no son compatibles
host-vd-busy = La pantalla virtual está ocupada, vuelva a intentarlo en un momento
host-vd-in-use = Otra conexión está usando la pantalla virtual
host-vd-installing = Se está instalando el controlador de pantalla virtual, vuelva a intentarlo en un momento
host-mac-screen-permission = El otro Mac no ha permitido la grabación de pantalla para { brand }. En ese Mac: Ajustes del Sistema → Privacidad y seguridad → Grabación de pantalla y audio del sistema → active { brand }.
host-mac-input-permission = El otro Mac no acepta su teclado ni su ratón. En ese Mac: Ajustes del Sistema → Privacidad y seguridad → Accesibilidad → active { brand }.

## Pantalla de privacidad

# Se muestra en la propia pantalla del anfitrión mientras la pantalla de privacidad está activada.
privacy-notice = Este equipo se está usando de forma remota. La pantalla está oculta por privacidad.
privacy-unsupported = La pantalla de privacidad no está disponible: { $error }

## Consola en el anfitrión

console-no-user = No hay ningún usuario con la sesión iniciada en el equipo remoto, por lo que no se puede abrir una consola
console-cannot-start = No se pudo iniciar la línea de comandos
console-cannot-start-pty = No se pudo iniciar la línea de comandos (openpty)
console-cannot-start-as-user = No se pudo iniciar la línea de comandos como el usuario con la sesión iniciada
console-powershell-failed = No se pudo iniciar PowerShell: { $error }

## Reenvío de puertos, comprobado en el anfitrión

ports-port-zero = El puerto no puede ser 0
ports-bad-target = Dirección de destino no válida
# $host: el nombre de host que se buscó.
ports-host-not-found = El equipo remoto no encuentra «{ $host }»
ports-resolve-timeout = Se agotó el tiempo de espera del equipo remoto al buscar «{ $host }»
ports-target-not-allowed = Esta dirección no se puede reenviar
ports-nothing-listening = No hay nada en ejecución en el puerto { $port } del equipo remoto
# $target: dirección y puerto; $error: el error del sistema.
ports-connect-failed = El equipo remoto no puede conectarse a { $target }: { $error }
ports-connect-timeout = Se agotó el tiempo de espera del equipo remoto al conectarse a { $target }

## Captura de pantalla y pantallas virtuales

screen-recording-unavailable = Permiso de grabación de pantalla no concedido o no disponible: { $error }
# Nombre de una pantalla virtual. $number: 1, 2, ...
vd-name = Pantalla virtual { $number } de { brand }
vd-driver-not-bundled = El controlador de pantalla virtual no está incluido en esta instalación
vd-driver-declined = Se rechazó la instalación del controlador de pantalla virtual
# $class: la clase del sistema que falta.
vd-mac-unsupported = El sistema de este Mac no admite pantallas virtuales (falta { $class })
vd-create-failed = No se pudo crear la pantalla virtual
vd-bad-resolution = Resolución de pantalla virtual no válida
vd-size-refused = La pantalla virtual no acepta { $width }×{ $height }
vd-did-not-appear = La pantalla virtual no apareció
