# Aplicativo principal: tela inicial, configurações, login, bandeja e notificações.

## Conta: entrar em um novo dispositivo

acct-wait-approval-info = Aprove este login em um dispositivo que já esteja conectado à sua conta.
acct-code-new-device = Este é um novo dispositivo. Digite o código que enviamos para o seu e-mail.
acct-code-sign-up = Digite o código que enviamos para o seu e-mail para concluir o cadastro.
acct-removed = Este dispositivo foi removido da sua conta
acct-host-left = Este computador não está mais na sua conta
acct-oauth-signing-in = Entrando…
# $provider: o provedor de login, por exemplo, Google.
acct-oauth-continue = Continue o login com { $provider } no seu navegador
acct-oauth-return = Volte aqui quando terminar
acct-oauth-button = Continuar com { $provider }
# Entre o formulário de e-mail e os botões dos provedores.
acct-or = ou

## Bandeja e barra de menus

tray-still-running = O { brand } continua em execução
tray-hidden-balloon = O { brand } continua em execução em segundo plano. Outros dispositivos ainda podem se conectar.
# $place: "menubar" em um Mac, "tray" nos demais; $this: "mac" ou "pc".
tray-note-body =
    O { brand } continua em execução na { $place ->
        [menubar] barra de menus
       *[tray] bandeja do sistema
    }, e outras pessoas ainda podem se conectar a { $this ->
        [mac] este Mac
       *[pc] este computador
    }. Clique no ícone dele ali para abri-lo.
tray-hosting-on = O acesso remoto está ativado

## Configurações

# $place: "menubar" em um Mac, "tray" nos demais.
settings-close-to-tray =
    Continuar em execução na { $place ->
        [menubar] barra de menus
       *[tray] bandeja do sistema
    } quando a janela for fechada
settings-autostart = Iniciar o { brand } quando este computador for ligado
settings-tab-general = Geral
settings-tab-security = Segurança
settings-tab-about = Sobre
settings-share-wallpaper = Mostrar o papel de parede da área de trabalho aos dispositivos remotos
settings-appearance = Aparência
settings-theme-system = Igual ao sistema
settings-theme-light = Claro
settings-theme-dark = Escuro
settings-cmd-as-ctrl = Usar ⌘ Command como Ctrl
settings-cmd-as-ctrl-tip = Quando você controla um computador Windows ou Linux a partir deste Mac, ⌘ Command funciona como Ctrl, então ⌘C e ⌘V copiam e colam como de costume.
settings-host-permissions = O que outras pessoas podem fazer neste computador
settings-identity = Identidade do dispositivo
settings-copy-identity = Copiar chave de identidade
settings-logs = Logs
settings-open-logs = Abrir pasta de logs

## Tela inicial: avisos e janelas

# $name: o dispositivo que está entrando.
home-login-request = “{ $name }” quer entrar na sua conta
home-login-request-sub = Permita apenas se for o seu próprio dispositivo
home-cert-renewing = Renovando o certificado deste dispositivo…
# Títulos de janela. $name: o dispositivo remoto.
home-title-files = Arquivos em { $name }
home-title-console = Console em { $name }
home-title-view = Visualizando { $name }
home-title-control = Controlando { $name }
home-window-failed = Não foi possível abrir a janela: { $error }
home-enter-id = Digite um ID de dispositivo
# $title: a janela que fechou.
home-crashed = “{ $title }” foi fechado inesperadamente
home-reopen = Reabrir
home-crash-report = Enviar um relatório de falha?
home-crash-report-sub = O relatório nos ajuda a corrigir o problema. Ele não contém arquivos nem conteúdo da tela.
home-send = Enviar
home-dont-send = Não enviar
home-settings-menu = Configurações
home-sign-in-up = Entrar ou criar conta
home-login-waiting = Aguardando aprovação…
home-login-confirm-email = Verifique seu e-mail para confirmar que é você
home-login-new-device = Novo dispositivo: confirme que é você
home-login-title = Entrar no { brand }

## Tela inicial: conectar a um dispositivo remoto

home-control-remote = Controlar um dispositivo remoto
home-password-optional-note = Sem senha, o outro lado precisa aceitar
home-device-id = ID do dispositivo
home-password-optional = Senha (opcional)
home-trust-new-key = Confiar na nova identidade e conectar
home-recent = Recentes
home-remote-computer = Computador remoto
home-recent-forget = Remover dos recentes
home-recent-connect-saved = Conectar com a senha salva
home-recent-fill = Preencher o ID

## Tela inicial: uma solicitação de conexão a este computador

# $kind: control, view, files, console ou ports (control quando desconhecido);
# $name: o dispositivo que pede; $this: "mac" ou "pc".
home-approval-title =
    { $kind ->
       *[control] “{ $name }” quer controlar { $this ->
            [mac] este Mac
           *[pc] este computador
        }
        [view] “{ $name }” quer ver { $this ->
            [mac] este Mac
           *[pc] este computador
        }
        [files] “{ $name }” quer transferir arquivos para { $this ->
            [mac] este Mac
           *[pc] este computador
        }
        [console] “{ $name }” quer abrir o console { $this ->
            [mac] deste Mac
           *[pc] deste computador
        }
        [ports] “{ $name }” quer redirecionar portas { $this ->
            [mac] deste Mac
           *[pc] deste computador
        }
    }
home-approval-peer-id = ID do dispositivo solicitante: { $id }
home-approval-upgrade = Está visualizando este computador e pede para assumir o controle
home-approval-code = Verifique se a tela do outro lado mostra este código:
home-approve = Aceitar

## Tela inicial: este computador como host

# $this: "mac" ou "pc".
home-this-computer =
    { $this ->
        [mac] Este Mac
       *[pc] Este computador
    }
home-more-settings = Mais configurações
home-allow-peer = Permitir aos dispositivos conectados
home-allow-clipboard = Compartilhar a área de transferência
home-allow-audio = Ouvir o som deste computador
home-allow-send-files = Enviar arquivos para este computador
home-allow-browse = Navegar e baixar arquivos
home-keep-awake = Manter este computador ativo durante a conexão
home-keep-awake-tip = Impede que este computador entre em repouso enquanto alguém estiver conectado, para que a conexão não seja perdida.
home-port-mapping = Abrir uma porta no roteador (UPnP)
home-port-mapping-tip = Pede ao roteador que abra uma porta, para que mais dispositivos possam se conectar diretamente.
home-account-control = Meus dispositivos se conectam sem perguntar
home-account-control-tip = Os dispositivos conectados à sua conta podem se conectar a este computador sem senha nem aprovação.
home-hosting-off = O acesso remoto está desativado
home-hosting-on = O acesso remoto está ativado
home-reinstall = Reinstalar o serviço em segundo plano
home-hosting-tip-mac = Outros dispositivos podem se conectar a este Mac enquanto o { brand } estiver em execução.
home-hosting-tip = Outros dispositivos podem se conectar a este computador enquanto o { brand } estiver em execução.
home-temp-password = Senha temporária
home-copy-id-and-password = Copiar ID e senha
# Texto colocado na área de transferência por home-copy-id-and-password.
home-id-and-password-clip =
    ID do dispositivo no { brand }: { $id }
    Senha: { $password }
home-new-temp-password = Nova senha temporária
home-fixed-password = Senha fixa
home-not-set = Não definida
home-change = Alterar
home-set = Definir
home-fixed-password-tip = Uma senha fixa permanece a mesma até que você a altere, para que você possa se conectar mesmo quando não houver ninguém neste computador para aceitar.
home-clear = Limpar
home-new-password = Nova senha
home-repeat-password = Repetir senha
home-password-min8 = Pelo menos 8 caracteres
home-passwords-differ = As senhas não coincidem
# Quem está conectado agora. $name: o dispositivo conectado.
home-conn-viewing = “{ $name }” está vendo esta tela
home-conn-controlling = “{ $name }” está controlando este computador
home-conn-console = “{ $name }” está com um console aberto
home-conn-ports = “{ $name }” está redirecionando portas
home-conn-files = “{ $name }” está transferindo arquivos

## Tela inicial: entrar e criar conta

home-waiting-other-device = Aguardando aprovação no seu outro dispositivo…
home-use-email-code = Usar um código por e-mail
home-use-approval = Aprovar em outro dispositivo
home-no-approver = Nenhum dos seus outros dispositivos está on-line para aprovar
# $email: para onde o código foi enviado.
home-code-sent-to = Enviamos um código para { $email }
home-code-hint = Código de 6 dígitos
home-email = E-mail
home-password-rules = Pelo menos 6 caracteres
home-password = Senha
home-signing-in = Entrando…
home-signing-up = Criando sua conta…
home-verify = Verificar
home-verifying = Verificando…
home-no-account = Não tem uma conta?
home-have-account = Já tem uma conta?
# $seconds: até que um novo código possa ser enviado.
home-resend-wait = Reenviar em { $seconds } s
home-resend = Reenviar código

## Configurações: Sobre

about-updates = Atualizações
about-copy-version = Copiar versão
about-host-build = Versão do serviço em segundo plano
about-support = Suporte
about-copy-email = Copiar endereço de e-mail
about-terms = Termos de Serviço
about-privacy = Política de Privacidade
about-licenses = Licenças de código aberto
about-licenses-bundled = Licenças dos componentes incluídos
# $count: número de bibliotecas listadas.
about-licenses-libraries = Bibliotecas ({ $count })

## Feedback

feedback-row = Feedback
feedback-open = Enviar feedback…
feedback-hint = Conte o que aconteceu ou o que você gostaria de ver
feedback-attach-logs = Anexar logs
feedback-note = Os logs nos ajudam a encontrar problemas. Eles não contêm senhas, arquivos nem conteúdo da tela.
feedback-send = Enviar
feedback-sending = Enviando…
feedback-sent = Obrigado! Seu feedback foi enviado.
feedback-failed = Não foi possível enviar seu feedback: { $error }
# $max: o número máximo de caracteres permitidos.
feedback-too-long = O feedback pode ter no máximo { $max } caracteres

## Dispositivos de exemplo para capturas de tela

demo-device-office = PC do escritório
demo-device-home = Mac de casa

## Barra mostrada enquanto este computador está sendo acessado

# $count: dispositivos conectados a este computador.
hostbar-count =
    { $count ->
        [one] { $count } dispositivo conectado
       *[other] { $count } dispositivos conectados
    }
host-now-title = Conectado a este computador
