# Aplicación principal: pantalla de inicio, configuración, inicio de sesión, bandeja y notificaciones.

## Cuenta: iniciar sesión en un dispositivo nuevo

acct-wait-approval-info = Apruebe este inicio de sesión en un dispositivo que ya tenga la sesión iniciada en su cuenta.
acct-code-new-device = Este es un dispositivo nuevo. Introduzca el código que le enviamos por correo electrónico.
acct-code-sign-up = Introduzca el código que le enviamos por correo electrónico para completar el registro.
acct-removed = Este dispositivo se quitó de su cuenta
acct-host-left = Este equipo ya no está en su cuenta
acct-oauth-signing-in = Iniciando sesión…
# $provider: el proveedor de inicio de sesión, p. ej., Google.
acct-oauth-continue = Continúe el inicio de sesión con { $provider } en su navegador
acct-oauth-return = Vuelva aquí cuando haya terminado
acct-oauth-button = Continuar con { $provider }
# Entre el formulario de correo electrónico y los botones de los proveedores.
acct-or = o

## Bandeja y barra de menús

tray-still-running = { brand } sigue en ejecución
tray-hidden-balloon = { brand } sigue ejecutándose en segundo plano. Otros dispositivos aún pueden conectarse.
# $place: "menubar" en un Mac, "tray" en otros sistemas; $this: "mac" o "pc".
tray-note-body =
    { brand } sigue ejecutándose en { $place ->
        [menubar] la barra de menús
       *[tray] la bandeja del sistema
    }, y otros pueden seguir conectándose a { $this ->
        [mac] este Mac
       *[pc] este equipo
    }. Haga clic en su icono allí para abrirlo.
tray-hosting-on = El acceso remoto está activado

## Configuración

# $place: "menubar" en un Mac, "tray" en otros sistemas.
settings-close-to-tray =
    Seguir ejecutándose en { $place ->
        [menubar] la barra de menús
       *[tray] la bandeja del sistema
    } al cerrar la ventana
settings-autostart = Iniciar { brand } al encender este equipo
settings-tab-general = General
settings-tab-security = Seguridad
settings-tab-about = Acerca de
settings-share-wallpaper = Mostrar el fondo de escritorio a los dispositivos remotos
settings-appearance = Apariencia
settings-theme-system = Igual que el sistema
settings-theme-light = Claro
settings-theme-dark = Oscuro
settings-cmd-as-ctrl = Usar ⌘ Comando como Ctrl
settings-cmd-as-ctrl-tip = Cuando controla un equipo Windows o Linux desde este Mac, ⌘ Comando actúa como Ctrl, de modo que ⌘C y ⌘V copian y pegan como de costumbre.
settings-host-permissions = Qué pueden hacer otros en este equipo
settings-identity = Identidad del dispositivo
settings-copy-identity = Copiar la clave de identidad
settings-logs = Registros
settings-open-logs = Abrir la carpeta de registros

## Pantalla de inicio: avisos y ventanas

# $name: el dispositivo que está iniciando sesión.
home-login-request = «{ $name }» quiere iniciar sesión en su cuenta
home-login-request-sub = Permítalo solo si es su propio dispositivo
home-cert-renewing = Renovando el certificado de este dispositivo…
# Títulos de ventana. $name: el dispositivo remoto.
home-title-files = Archivos de { $name }
home-title-console = Consola de { $name }
home-title-view = Viendo { $name }
home-title-control = Controlando { $name }
home-window-failed = No se pudo abrir la ventana: { $error }
home-enter-id = Introduzca un ID de dispositivo
# $title: la ventana que se cerró.
home-crashed = «{ $title }» se cerró inesperadamente
home-reopen = Volver a abrir
home-crash-report = ¿Enviar un informe de error?
home-crash-report-sub = El informe nos ayuda a solucionar el problema. No contiene archivos ni contenido de la pantalla.
home-send = Enviar
home-dont-send = No enviar
home-settings-menu = Configuración
home-sign-in-up = Iniciar sesión o registrarse
home-login-waiting = Esperando la aprobación…
home-login-confirm-email = Revise su correo electrónico para confirmar que es usted
home-login-new-device = Dispositivo nuevo: confirme que es usted
home-login-title = Iniciar sesión en { brand }

## Pantalla de inicio: conectarse a un dispositivo remoto

home-control-remote = Controlar un dispositivo remoto
home-password-optional-note = Sin contraseña, se pide al otro lado que acepte
home-device-id = ID del dispositivo
home-password-optional = Contraseña (opcional)
home-trust-new-key = Confiar en la nueva identidad y conectarse
home-recent = Recientes
home-remote-computer = Equipo remoto
home-recent-forget = Quitar de recientes
home-recent-connect-saved = Conectarse con la contraseña guardada
home-recent-fill = Rellenar el ID

## Pantalla de inicio: una solicitud de conexión a este equipo

# $kind: control, view, files, console o ports (control si se desconoce);
# $name: el dispositivo que lo solicita; $this: "mac" o "pc".
home-approval-title =
    { $kind ->
       *[control] «{ $name }» quiere controlar { $this ->
            [mac] este Mac
           *[pc] este equipo
        }
        [view] «{ $name }» quiere ver { $this ->
            [mac] este Mac
           *[pc] este equipo
        }
        [files] «{ $name }» quiere transferir archivos a { $this ->
            [mac] este Mac
           *[pc] este equipo
        }
        [console] «{ $name }» quiere abrir la consola de { $this ->
            [mac] este Mac
           *[pc] este equipo
        }
        [ports] «{ $name }» quiere reenviar puertos de { $this ->
            [mac] este Mac
           *[pc] este equipo
        }
    }
home-approval-peer-id = ID del otro dispositivo: { $id }
home-approval-upgrade = Está viendo este equipo y solicita tomar el control
home-approval-code = Compruebe que la pantalla del otro dispositivo muestra este código:
home-approve = Aceptar

## Pantalla de inicio: este equipo como anfitrión

# $this: "mac" o "pc".
home-this-computer =
    { $this ->
        [mac] Este Mac
       *[pc] Este equipo
    }
home-more-settings = Más opciones
home-allow-peer = Permitir a los dispositivos conectados
home-allow-clipboard = Compartir el portapapeles
home-allow-audio = Oír el sonido de este equipo
home-allow-send-files = Enviar archivos a este equipo
home-allow-browse = Explorar y descargar archivos
home-keep-awake = Mantener este equipo activo mientras haya una conexión
home-keep-awake-tip = Impide que este equipo entre en reposo mientras haya alguien conectado, para que no se pierda la conexión.
home-port-mapping = Abrir un puerto en el router (UPnP)
home-port-mapping-tip = Pide al router que abra un puerto para que más dispositivos puedan conectarse directamente.
home-account-control = Mis dispositivos se conectan sin preguntar
home-account-control-tip = Los dispositivos con sesión iniciada en su cuenta pueden conectarse a este equipo sin contraseña ni aprobación.
home-hosting-off = El acceso remoto está desactivado
home-hosting-on = El acceso remoto está activado
home-reinstall = Reinstalar el servicio en segundo plano
home-hosting-tip-mac = Otros dispositivos pueden conectarse a este Mac mientras { brand } esté en ejecución.
home-hosting-tip = Otros dispositivos pueden conectarse a este equipo mientras { brand } esté en ejecución.
home-temp-password = Contraseña temporal
home-copy-id-and-password = Copiar ID y contraseña
# Texto que home-copy-id-and-password copia en el portapapeles.
home-id-and-password-clip =
    ID de dispositivo de { brand }: { $id }
    Contraseña: { $password }
home-new-temp-password = Nueva contraseña temporal
home-fixed-password = Contraseña fija
home-not-set = Sin establecer
home-change = Cambiar
home-set = Establecer
home-fixed-password-tip = Una contraseña fija no cambia hasta que usted la cambie, así que puede conectarse aunque no haya nadie en este equipo para aceptar.
home-clear = Borrar
home-new-password = Nueva contraseña
home-repeat-password = Repetir contraseña
home-password-min8 = Al menos 8 caracteres
home-passwords-differ = Las contraseñas no coinciden
# Quién está conectado ahora. $name: el dispositivo conectado.
home-conn-viewing = «{ $name }» está viendo esta pantalla
home-conn-controlling = «{ $name }» está controlando este equipo
home-conn-console = «{ $name }» tiene una consola abierta
home-conn-ports = «{ $name }» está reenviando puertos
home-conn-files = «{ $name }» está transfiriendo archivos

## Pantalla de inicio: iniciar sesión y registrarse

home-waiting-other-device = Esperando la aprobación en su otro dispositivo…
home-use-email-code = Usar un código por correo electrónico
home-use-approval = Aprobar en otro dispositivo
home-no-approver = Ninguno de sus otros dispositivos está en línea para aprobarlo
# $email: adónde se envió el código.
home-code-sent-to = Hemos enviado un código a { $email }
home-code-hint = Código de 6 dígitos
home-email = Correo electrónico
home-password-rules = Al menos 6 caracteres
home-password = Contraseña
home-signing-in = Iniciando sesión…
home-signing-up = Creando su cuenta…
home-verify = Verificar
home-verifying = Verificando…
home-no-account = ¿No tiene una cuenta?
home-have-account = ¿Ya tiene una cuenta?
# $seconds: hasta que se pueda enviar un código nuevo.
home-resend-wait = Reenviar en { $seconds } s
home-resend = Reenviar código

## Configuración: Acerca de

about-updates = Actualizaciones
about-copy-version = Copiar versión
about-host-build = Versión del servicio en segundo plano
about-support = Soporte
about-copy-email = Copiar dirección de correo electrónico
about-terms = Términos del servicio
about-privacy = Política de privacidad
about-licenses = Licencias de código abierto
about-licenses-bundled = Licencias de los componentes incluidos
# $count: número de bibliotecas enumeradas.
about-licenses-libraries = Bibliotecas ({ $count })

## Comentarios

feedback-row = Comentarios
feedback-open = Enviar comentarios…
feedback-hint = Cuéntenos qué ocurrió o qué le gustaría ver
feedback-attach-logs = Adjuntar registros
feedback-note = Los registros nos ayudan a encontrar problemas. No contienen contraseñas, archivos ni contenido de la pantalla.
feedback-send = Enviar
feedback-sending = Enviando…
feedback-sent = ¡Gracias! Sus comentarios se han enviado.
feedback-failed = No se pudieron enviar sus comentarios: { $error }
# $max: el máximo de caracteres permitidos.
feedback-too-long = Los comentarios pueden tener como máximo { $max } caracteres

## Dispositivos de ejemplo para capturas de pantalla

demo-device-office = PC de la oficina
demo-device-home = Mac de casa

## Barra que se muestra mientras se accede a este equipo

# $count: dispositivos conectados a este equipo.
hostbar-count =
    { $count ->
        [one] { $count } dispositivo conectado
       *[other] { $count } dispositivos conectados
    }
host-now-title = Conectado a este equipo
