# Servicio en segundo plano (agente), instalador de Windows y su ventana de instalación.

## Servicio en segundo plano
## Motivos que da el servicio cuando no puede hacer lo que se le pidió.

agent-no-server = No hay ningún servidor configurado
# $error: el error de red.
agent-cannot-reach-server = No se puede conectar con el servidor: { $error }
agent-session-invalid = La sesión no es válida o ha caducado
agent-session-mismatch = Error en la verificación de la sesión
agent-connection-refused = Conexión rechazada
agent-held = Desconectado por el propietario. Vuelva a conectarse para continuar.
agent-same-account-only = La consola y el reenvío de puertos solo funcionan entre dispositivos de la misma cuenta
agent-previous-still-open = La conexión anterior aún no ha terminado, vuelva a intentarlo en un momento
# Permisos de macOS; la ruta en Ajustes del Sistema usa "→" entre los pasos.
agent-mac-needs-screen = Se necesita el permiso «Grabación de pantalla»: Ajustes del Sistema → Privacidad y seguridad → Grabación de pantalla, active «{ brand }»
agent-mac-needs-accessibility = Se necesita el permiso «Accesibilidad» para controlar este Mac: Ajustes del Sistema → Privacidad y seguridad → Accesibilidad, active «{ brand }»
agent-mac-needs-both = Se necesitan los permisos «Grabación de pantalla» y «Accesibilidad»: Ajustes del Sistema → Privacidad y seguridad, active «{ brand }»
agent-x-no-display = No hay pantalla X: DISPLAY no está definido para { brand }, así que esta pantalla no se puede compartir ni controlar
agent-x-display-unreachable = No se puede abrir la pantalla X { $display }, así que esta pantalla no se puede compartir ni controlar
agent-x-no-shm = La pantalla X no tiene la extensión MIT-SHM, así que esta pantalla no se puede compartir
agent-x-no-xtest = La pantalla X no tiene la extensión XTEST, así que este ordenador no se puede controlar
agent-x-no-shm-xtest = La pantalla X no tiene ni la extensión MIT-SHM ni la XTEST, así que esta pantalla no se puede compartir ni controlar
agent-busy-sign-in = Este equipo se está controlando de forma remota, por lo que no se puede vincular a una cuenta. Inicie sesión cuando el otro lado se desconecte
agent-busy-switch = Este equipo se está controlando de forma remota, por lo que esta opción no se puede activar. Actívela cuando el otro lado se desconecte
agent-busy-password = Este equipo se está controlando de forma remota, por lo que no se puede establecer la contraseña. Establézcala cuando el otro lado se desconecte
agent-busy-login-request = Este equipo se está controlando de forma remota, por lo que aquí no se pueden atender solicitudes de inicio de sesión
agent-not-online-yet = Aún no hay conexión con el servidor, vuelva a intentarlo en un momento
agent-not-signed-in = Este equipo no ha iniciado sesión en ninguna cuenta
# $min: el número mínimo de caracteres.
agent-password-too-short = La contraseña debe tener al menos { $min } caracteres
agent-password-too-long = La contraseña puede tener como máximo { $max } caracteres
agent-password-unusable = La contraseña solo puede contener caracteres imprimibles: sin saltos de línea, tabulaciones ni otros caracteres de control
agent-update-check-failed = No se pudo buscar actualizaciones, compruebe su red
agent-update-not-started = La instalación no se inició
# Motivo que muestra el sistema para mantener el equipo activo.
agent-awake-reason = { brand } mantiene este equipo activo para una conexión remota

## Instalador de Windows: mensajes y cuadros de diálogo

# $error: lo que salió mal.
setup-failed = Error en la instalación: { $error }
setup-guard-restored = La última actualización se interrumpió, por lo que se restauró la versión anterior
setup-update-unfinished = Una actualización anterior no terminó. Vuelva a ejecutar el instalador para completarla.
# $version: la versión instalada ahora.
setup-updated = { brand } se actualizó a la versión { $version }
# $from: la versión instalada; $version: la nueva versión; $path: la carpeta de instalación.
setup-confirm-update =
    ¿Actualizar { brand } de la versión { $from } a la { $version }?
    Carpeta de instalación: { $path }
setup-confirm-install =
    ¿Instalar { brand } { $version }?
    Carpeta de instalación: { $path }
setup-installed = { brand } está instalado
setup-confirm-uninstall = ¿Quitar { brand } de este equipo?
setup-uninstalled = { brand } se quitó de este equipo
# Descripción del acceso directo del menú Inicio.
setup-shortcut-description = Acceda a sus equipos y contrólelos desde cualquier lugar

## Instalador de Windows: la ventana de instalación

setup-window-title = Instalación de { brand }
setup-sub-version = Versión { $version }
setup-sub-update = Actualizar de { $from } a { $version }
setup-sub-same = La versión { $version } ya está instalada
# $installed: la versión más reciente que ya está en este equipo.
setup-sub-newer = Ya hay instalada una versión más reciente ({ $installed })
setup-install = Instalar
setup-update = Actualizar
setup-reinstall = Reinstalar
setup-open = Abrir { brand }
# $version: la versión anterior que instalaría este instalador.
setup-downgrade = Instalar la versión { $version } de todos modos
# $terms y $privacy son los enlaces setup-legal-terms y setup-legal-privacy.
setup-legal = Al instalar, acepta los { $terms } y la { $privacy }.
setup-legal-terms = Términos del servicio
setup-legal-privacy = Política de privacidad
setup-notice-incoming = Una vez instalado, otros dispositivos podrán conectarse a este equipo cuando usted lo permita.
setup-notice-busy = { brand } está en uso. Las conexiones abiertas se cerrarán durante la actualización.
setup-notice-components = El instalador también instala los controladores para pantallas virtuales y dispositivos USB.
setup-progress-install = Instalando…
setup-progress-update = Actualizando…
# Pasos que se muestran durante la instalación.
setup-step-prepare = Preparando
setup-step-files = Copiando archivos
setup-step-start = Iniciando el servicio
setup-step-components = Instalando componentes
setup-step-finish = Finalizando
setup-done-install = { brand } está listo para usarse
setup-done-update = Actualizado a la versión { $version }
setup-done = Listo
setup-close = Cerrar
setup-failed-install = Error en la instalación
setup-failed-update = Error en la actualización
# Por qué falló la instalación.
setup-reason-start = No se pudo iniciar el servicio.
setup-reason-files = No se pudieron reemplazar algunos archivos. Cierre { brand } y vuelva a intentarlo.
setup-reason-disk = No hay suficiente espacio libre en el disco.
# $code: el código de error.
setup-reason-other = Se produjo un error (código { $code }).
# En qué estado quedó el equipo.
setup-outcome-restored = Se restauró la versión anterior, que sigue funcionando.
setup-outcome-clean = No se cambió nada en este equipo.
setup-retry = Reintentar
setup-view-log = Ver registro
setup-copy-details = Copiar detalles
setup-copied = Copiado

## Instalador de Windows: desinstalación

setup-uninstall-title = Desinstalar { brand }
setup-uninstall-body = Esto quita { brand } de este equipo. Otros dispositivos ya no podrán conectarse a él.
setup-uninstall-purge = Eliminar también la configuración y los registros
setup-uninstall = Desinstalar
setup-cancel = Cancelar
setup-uninstall-notice-incoming = Hay alguien conectado a este equipo. Al desinstalar, se desconectará.
setup-uninstalling = Desinstalando…
setup-unstep-stop = Deteniendo el servicio
setup-unstep-components = Quitando componentes
setup-unstep-files = Quitando archivos
setup-uninstalled-title = { brand } se desinstaló
setup-uninstalled-kept = Se conservó su configuración por si vuelve a instalarlo.
setup-uninstalled-purged = También se eliminaron su configuración y sus registros.
setup-uninstall-failed-title = Error en la desinstalación
setup-uninstall-failed-body = No se pudieron quitar algunos componentes. Reinicie el equipo y vuelva a intentarlo.
