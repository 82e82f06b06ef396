# Erros do serviço de contas, login pelo navegador, histórico de conexões.

# O nome do produto. Usado dentro de muitas outras mensagens.
brand = Mavu Remote

## Erros do serviço de contas
## Mostrados quando o login, o cadastro ou o gerenciamento da conta falha.

account-invalid-credentials = E-mail ou senha incorretos
account-email-not-confirmed = Seu e-mail ainda não foi verificado
account-user-exists = Este e-mail já está cadastrado
account-weak-password = A senha é muito curta: use pelo menos 6 caracteres
account-bad-code = O código de verificação está incorreto ou expirou
account-rate-limited = Muitas tentativas, tente novamente mais tarde
account-session-expired = Seu login expirou, entre novamente
account-clock = A hora deste dispositivo está errada, corrija a hora do sistema
# $error: o erro de rede, nas palavras do sistema.
account-network = Não foi possível acessar o serviço de contas: { $error }
# $detail: a mensagem retornada pelo serviço.
account-service-error = O serviço de contas retornou um erro: { $detail }
account-no-session = Você não está conectado à sua conta, entre primeiro
account-bad-user-id = ID de usuário inválido
account-unknown-result = O serviço de contas retornou um resultado inesperado
# $error: por que a resposta não pôde ser lida.
account-bad-data = O serviço de contas enviou uma resposta que não pôde ser lida: { $error }
account-name-length = O nome está vazio ou é muito longo
account-bad-request-id = ID de solicitação inválido
account-request-expired = Esta solicitação de login expirou
# $status: o código de status com que o serviço respondeu.
account-presence-failed = Não foi possível atualizar o status on-line deste dispositivo ({ $status })
account-login-denied = O login foi negado
# $error: por que o envio falhou.
account-code-send-failed = Não foi possível enviar o código de verificação: { $error }

## Login pelo navegador (Google, Apple e outros provedores)

oauth-cancelled = O login foi cancelado
oauth-timeout = O login demorou demais, tente novamente
oauth-denied = O login foi negado
# $provider: o provedor de login, por exemplo, Google.
oauth-not-enabled = O login com { $provider } não está disponível
oauth-state-mismatch = A resposta de login não corresponde a esta solicitação, tente novamente
# $error: por que o app não conseguiu aguardar o navegador.
oauth-cannot-listen = Não foi possível se preparar para receber o login do navegador: { $error }
oauth-wait-error = Ocorreu um erro ao aguardar o navegador: { $error }
oauth-no-result = O navegador não retornou um resultado de login
oauth-signup-disabled = No momento, não é possível criar novas contas dessa forma
oauth-no-email = O provedor não compartilhou um endereço de e-mail
# $detail: a explicação do provedor.
oauth-failed = Falha no login: { $detail }
oauth-incomplete = O login não foi concluído
oauth-expired = O link de login expirou, comece novamente
oauth-cannot-open-browser = Não foi possível abrir o navegador: { $error }
# Página mostrada no navegador depois que o login é concluído.
oauth-page-done-title = Você entrou
oauth-page-done = Você entrou no { brand }. Pode fechar esta página e voltar para o app.
# Página mostrada no navegador quando o login falhou.
oauth-page-failed-title = Falha no login
oauth-page-failed = Não foi possível entrar no { brand }. Feche esta página e tente novamente no app.

## Histórico de conexões
## Uma entrada por conexão: quem se conectou, a qual dispositivo e como.

# Substitui um dispositivo que não está mais na conta.
connlog-gone = Dispositivo removido
connlog-kind-control = Controle remoto
connlog-kind-view = Visualização de tela
connlog-kind-files = Transferência de arquivos
connlog-kind-console = Console
connlog-kind-ports = Redirecionamento de portas
# $peer: o dispositivo que se conectou; $host: o dispositivo ao qual ele se conectou.
connlog-activity-control = { $peer } controlou { $host }
connlog-activity-view = { $peer } viu a tela de { $host }
connlog-activity-files = { $peer } transferiu arquivos com { $host }
connlog-activity-console = { $peer } abriu um console em { $host }
connlog-activity-ports = { $peer } redirecionou portas de { $host }
# Como a conexão foi permitida.
connlog-via-account = Mesma conta
connlog-via-temporary = Senha temporária
connlog-via-fixed = Senha fixa
connlog-via-approval = Aceita no dispositivo
connlog-via-resume = Conexão retomada
