# Aviso del anfitrión (el panel): solicitudes de conexión, solicitudes de inicio de sesión, la ventana de conexión.

## Ventana de conexión: qué hace cada dispositivo conectado

prompt-row-control = Controlando
prompt-row-view = Viendo
prompt-row-files = Transfiriendo archivos
prompt-row-console = Consola
prompt-row-ports = Reenvío de puertos

## Una solicitud de conexión a este equipo

# $name: el dispositivo que lo solicita.
prompt-request-control = «{ $name }» quiere controlar este equipo
prompt-request-view = «{ $name }» quiere ver este equipo
prompt-request-files = «{ $name }» quiere transferir archivos a este equipo
prompt-request-console = «{ $name }» quiere abrir una consola en este equipo
prompt-request-ports = «{ $name }» quiere reenviar puertos de este equipo
# $id: el ID del otro dispositivo.
prompt-peer-id = ID del otro dispositivo: { $id }
prompt-view-to-control = Está viendo este equipo y solicita tomar el control
# Seguido del código corto que hay que comparar.
prompt-confirm-code = Compruebe que la pantalla del otro dispositivo muestra este código:
# $seconds: hasta que la solicitud se rechace sola.
prompt-auto-deny =
    { $seconds ->
        [one] Se rechazará en { $seconds } segundo
       *[other] Se rechazará en { $seconds } segundos
    }
prompt-accept = Aceptar

## Un dispositivo nuevo inicia sesión en la cuenta de este equipo

prompt-login-title = Un dispositivo nuevo, «{ $name }», está iniciando sesión en la cuenta de este equipo
prompt-login-not-you = Si no es usted, deniéguelo y cambie la contraseña de su cuenta
prompt-login-locked = Hay una contraseña de bloqueo establecida: desbloquee { brand } para permitirlo

## Ventana de conexión: quién está conectado

prompt-peer-yours = Uno de sus dispositivos
prompt-peer-temporary = ID de dispositivo { $id } · contraseña temporal
prompt-peer-fixed = ID de dispositivo { $id } · contraseña fija
prompt-peer-accepted = ID de dispositivo { $id } · aceptado en este equipo
prompt-peer-other = ID de dispositivo { $id }
prompt-allow-control = Permitir el control
prompt-allow-control-tip = Le permite usar el teclado y el ratón de este equipo
prompt-view-only-tip = Puede ver la pantalla, pero no controlarla
prompt-disconnect-all = Desconectar todos
# $name: el dispositivo USB en uso.
prompt-row-usb = Dispositivo USB «{ $name }»
# $count: solicitudes que esperan detrás de esta.
prompt-more-requests =
    { $count ->
        [one] { $count } solicitud más
       *[other] { $count } solicitudes más
    }
