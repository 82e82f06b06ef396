# Aplicativo principal: palavras compartilhadas (botões, itens de menu) e a configuração de idioma.

## Configurações de idioma e diagnóstico

settings-language = Idioma
settings-language-system = Igual ao sistema
settings-diagnostics = Diagnóstico
settings-diagnostics-note = Enviar relatórios de falha anônimos para ajudar a melhorar o { brand }

## Menu da bandeja e da barra de menus

tray-open = Abrir o { brand }
tray-service-not-running = O serviço em segundo plano não está em execução
tray-copy-id = Copiar ID do dispositivo
# $id: o ID de dispositivo deste computador.
tray-copy-id-value = Copiar ID do dispositivo ({ $id })
tray-lock-now = Bloquear agora
tray-quit = Sair do { brand }
# $count: redirecionamentos ativos.
tray-ports = Redirecionamento de portas (ativos: { $count })
tray-ports-off = O redirecionamento de portas está desativado
tray-quit-ports = Sair e parar o redirecionamento de portas
# $place: "menubar" em um Mac, "tray" nos demais.
tray-ports-kept =
    O redirecionamento de portas continua funcionando. O { brand } permanece na { $place ->
        [menubar] barra de menus
       *[tray] bandeja do sistema
    }.

## Botões e outras palavras compartilhadas

ui-cancel = Cancelar
ui-close = Fechar
ui-retry = Tentar novamente
ui-got-it = Entendi
ui-more = Mais
ui-back = Voltar
ui-rename = Renomear
ui-search = Pesquisar
ui-remove = Remover
ui-open = Abrir
ui-deny = Negar
ui-allow = Permitir
ui-disconnect = Desconectar
ui-reconnect = Reconectar
ui-settings = Configurações
ui-my-devices = Meus dispositivos
ui-this-device = Este dispositivo
# $error: o que deu errado.
ui-failed = Falhou: { $error }
ui-cancelled = Cancelado
ui-connecting = Conectando…
ui-view-only = Somente visualização
ui-download = Baixar
ui-upload = Enviar
ui-sign-in = Entrar
ui-sign-up = Criar conta
ui-sign-out = Sair
ui-name = Nome
ui-passwords-differ = As senhas não coincidem
ui-copy = Copiar
ui-copied = Copiado
ui-save = Salvar
ui-delete = Excluir
ui-connect = Conectar
ui-done = Concluído

## Sair enquanto outros estão conectados

# $count: dispositivos conectados a este computador; $name: o dispositivo, quando há exatamente um.
quit-while-hosting =
    { $count ->
        [1] “{ $name }” está conectado a este computador. Sair vai desconectá-lo.
       *[other] { $count } dispositivos estão conectados a este computador. Sair vai desconectá-los.
    }
