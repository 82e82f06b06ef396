# Aviso do host (o painel): solicitações de conexão, solicitações de login, a janela de conexão.

## Janela de conexão: o que cada dispositivo conectado faz

prompt-row-control = Controlando
prompt-row-view = Visualizando
prompt-row-files = Transferindo arquivos
prompt-row-console = Console
prompt-row-ports = Redirecionamento de portas

## Uma solicitação de conexão a este computador

# $name: o dispositivo que pede.
prompt-request-control = “{ $name }” quer controlar este computador
prompt-request-view = “{ $name }” quer ver este computador
prompt-request-files = “{ $name }” quer transferir arquivos para este computador
prompt-request-console = “{ $name }” quer abrir um console neste computador
prompt-request-ports = “{ $name }” quer redirecionar portas deste computador
# $id: o ID do outro dispositivo.
prompt-peer-id = ID do dispositivo solicitante: { $id }
prompt-view-to-control = Está visualizando este computador e pede para assumir o controle
# Seguido do código curto a comparar.
prompt-confirm-code = Verifique se a tela do outro lado mostra este código:
# $seconds: até a solicitação ser recusada automaticamente.
prompt-auto-deny =
    { $seconds ->
        [one] Recusa em { $seconds } segundo
       *[other] Recusa em { $seconds } segundos
    }
prompt-accept = Aceitar

## Um novo dispositivo entrando na conta deste computador

prompt-login-title = Um novo dispositivo, “{ $name }”, está entrando na conta deste computador
prompt-login-not-you = Se não for você, negue e altere a senha da sua conta
prompt-login-locked = Há uma senha de bloqueio definida: desbloqueie o { brand } para permitir

## Janela de conexão: quem está conectado

prompt-peer-yours = Um dos seus dispositivos
prompt-peer-temporary = ID do dispositivo { $id } · senha temporária
prompt-peer-fixed = ID do dispositivo { $id } · senha fixa
prompt-peer-accepted = ID do dispositivo { $id } · aceito neste computador
prompt-peer-other = ID do dispositivo { $id }
prompt-allow-control = Permitir controle
prompt-allow-control-tip = Permite usar o teclado e o mouse deste computador
prompt-view-only-tip = Pode ver a tela, mas não pode controlá-la
prompt-disconnect-all = Desconectar todos
# $name: o dispositivo USB em uso.
prompt-row-usb = Dispositivo USB “{ $name }”
# $count: solicitações aguardando depois desta.
prompt-more-requests =
    { $count ->
        [one] Mais { $count } solicitação
       *[other] Mais { $count } solicitações
    }
