# Aplicación principal: contraseña de bloqueo, registro de conexiones, este equipo como anfitrión, actualizaciones.

## Contraseña de bloqueo
## Una contraseña que protege la configuración de la aplicación en este equipo.

lock-wrong-password = Contraseña de bloqueo incorrecta
lock-current-wrong = La contraseña de bloqueo actual es incorrecta
lock-save-failed = No se pudo guardar la contraseña de bloqueo
lock-locked = { brand } está bloqueado
lock-password = Contraseña de bloqueo
lock-unlock = Desbloquear
# $seconds: hasta que se permita el siguiente intento.
lock-wait =
    { $seconds ->
        [one] Demasiados intentos, espere { $seconds } segundo
       *[other] Demasiados intentos, espere { $seconds } segundos
    }
lock-forgot = ¿Olvidó la contraseña?
lock-title-set = Establecer una contraseña de bloqueo
lock-title-change = Cambiar la contraseña de bloqueo
lock-title-disable = Desactivar la contraseña de bloqueo
lock-title-forgot = Contraseña de bloqueo olvidada
# $min: el número mínimo de caracteres.
lock-hint-new = Nueva contraseña (al menos { $min } caracteres)
lock-hint-repeat = Repita la nueva contraseña
lock-hint-current = Contraseña actual
lock-hint-new-password = Al menos { $min } caracteres
lock-set-caption = Una contraseña de bloqueo impide que otras personas abran { brand } y cambien su configuración en este equipo.
lock-forgot-body = La contraseña de bloqueo no se puede recuperar. Para restablecerla, cierre la sesión de su cuenta en este equipo.
lock-sign-out-body = Al cerrar la sesión se quita la contraseña de bloqueo y este equipo deja de estar en su cuenta. Después puede volver a iniciar sesión.
lock-ok = Aceptar
lock-reset-sign-out = Cerrar sesión y restablecer
lock-too-short = La contraseña de bloqueo debe tener al menos { $min } caracteres
lock-on = La contraseña de bloqueo está activada
lock-turn-off = Desactivar
lock-change = Cambiar
lock-set = Establecer
lock-notify-connections = Avisarme de las conexiones mientras esté bloqueado
lock-security-note = La contraseña de bloqueo protege la configuración de esta aplicación. No sustituye a la contraseña de conexión.

## Registro de conexiones

log-not-me-own = Si no fue usted, cambie la contraseña de su cuenta y quite los dispositivos que no reconozca.
# $peer: el dispositivo en cuestión.
log-not-me-removed = «{ $peer }» se quitó de su cuenta
log-not-me-disconnected = «{ $peer }» se desconectó
# $via: cómo se permitió, p. ej., «Contraseña temporal».
log-other-account-via = Otra cuenta · { $via }
log-not-me = No fui yo
log-title = Registro de conexiones
log-show-all = Mostrar todo
log-load-more = Cargar más
log-demo-office = PC de la oficina
log-remove-title = ¿Quitar «{ $peer }» de su cuenta?
log-remove-body = Se cerrará su sesión y no podrá usar su cuenta hasta que vuelva a iniciar sesión.
# $host: el dispositivo al que está conectado.
log-disconnect-title = ¿Desconectar «{ $peer }»?
log-disconnect-body-fixed = Aún puede conectarse a «{ $host }» con la contraseña fija. Cambie esa contraseña para impedirle el acceso.
log-disconnect-body = Su conexión con «{ $host }» finaliza ahora.
log-empty = Aún no hay conexiones
log-other-account = Otra cuenta
log-ending = Finalizando…
log-ongoing = En curso
# Fecha y hora de una entrada del registro. $month: 1 a 12; $day: día del mes; $time: p. ej., 14:05.
log-when =
    { $day } { $month ->
        [1] ene
        [2] feb
        [3] mar
        [4] abr
        [5] may
        [6] jun
        [7] jul
        [8] ago
        [9] sept
        [10] oct
        [11] nov
       *[12] dic
    }, { $time }
# Lo mismo con el año, para entradas de años anteriores.
log-when-year =
    { $day } { $month ->
        [1] ene
        [2] feb
        [3] mar
        [4] abr
        [5] may
        [6] jun
        [7] jul
        [8] ago
        [9] sept
        [10] oct
        [11] nov
       *[12] dic
    } { $year }, { $time }
log-duration-under-minute = Menos de un minuto
log-duration-minutes = { $minutes } min
log-duration-hours = { $hours } h
log-duration-hours-minutes = { $hours } h { $minutes } min

## Este equipo como anfitrión: estado

hp-off = El acceso remoto está desactivado
hp-controlled-by = Controlado por «{ $peer }»
hp-viewed-by = Visto por «{ $peer }»
# $count: conexiones abiertas a este equipo.
hp-connections =
    { $count ->
        [one] { $count } conexión
       *[other] { $count } conexiones
    }
hp-no-server = No se puede acceder al servidor
hp-update-required = Se requiere una actualización
hp-ready = Listo para recibir conexiones
# $name: el archivo; $place: place-desktop o place-downloads.
hp-file-received = Se recibió «{ $name }» en { $place }
hp-no-response = El servicio en segundo plano no responde
hp-fixed-saved = Contraseña fija guardada
hp-fixed-cleared = Contraseña fija eliminada
hp-no-agent = El servicio en segundo plano no se está ejecutando
hp-on-connecting = Activando…
hp-turned-off = Se desactivó el acceso remoto

## Este equipo como anfitrión: permisos de macOS

hp-perm-screen = Grabación de pantalla
hp-perm-accessibility = Accesibilidad
hp-perm-missing = Aún no permitido
hp-perm-ok = Permitido
hp-open-settings = Abrir Ajustes del Sistema
hp-perm-screen-add = Si { brand } no aparece en la lista, haga clic en «+» y añádalo.

## Este equipo como anfitrión: sin conexión con el servidor

hp-connecting = Conectando con el servidor…
hp-why-network = Compruebe que este equipo tenga conexión a internet
hp-why-server = Es posible que el servidor no esté disponible durante un momento
hp-why-proxy = Es posible que un proxy o un firewall esté bloqueando la conexión
hp-why-update = Es posible que esta versión sea demasiado antigua, actualice { brand }
hp-retrying = Reintentando…
hp-turn-on = Activar

## Actualizaciones

# Notas de la versión de ejemplo para capturas de pantalla.
upd-demo-notes = Conexiones más rápidas y corrección de errores.
# $percent: de 0 a 100.
upd-downloading = Descargando… { $percent } %
upd-installing = Instalando la actualización…
upd-installing-tip = { brand } se reiniciará solo cuando termine.
upd-failed-restored = La actualización falló, por lo que se restauró la versión anterior
upd-failed = La actualización falló
upd-installed = Actualización instalada
upd-reopen = Volver a abrir { brand }
upd-reopen-tip = Vuelva a abrirlo para empezar a usar la nueva versión
upd-available = Actualización disponible
upd-install-title = ¿Instalar la actualización?
# $version: la nueva versión.
upd-install-body = La versión { $version } está lista para instalarse.
upd-install-closes = Se cerrarán las conexiones abiertas.
upd-install-restart = Instalar y reiniciar
upd-new-version = Nueva versión { $version }
upd-update = Actualizar
upd-required-title = Se requiere una actualización
upd-later = Más tarde
# Pequeña insignia en la barra de título.
upd-pill = Actualizar
upd-apply-tip = Haga clic para instalar la actualización
upd-service-not-running = El servicio en segundo plano no se está ejecutando, por lo que no se puede instalar la actualización
upd-checking = Buscando actualizaciones…
upd-updated-to = Actualizado a { $version }
upd-update-to = Actualizar a { $version }
upd-check-failed = No se pudo buscar actualizaciones
upd-up-to-date = { brand } está actualizado
upd-check = Buscar actualizaciones
upd-auto = Instalar actualizaciones automáticamente
upd-auto-tip = Las actualizaciones se instalan cuando no hay nadie conectado
upd-failed-error = La actualización falló: { $error }
upd-no-confirmation = La actualización no confirmó que hubiera terminado
upd-windows-by-service = En Windows, el servicio en segundo plano instala las actualizaciones
