# Aplicativo principal: senha de bloqueio, registro de conexões, este computador como host, atualizações.

## Senha de bloqueio
## Uma senha que protege as configurações do app neste computador.

lock-wrong-password = Senha de bloqueio incorreta
lock-current-wrong = A senha de bloqueio atual está incorreta
lock-save-failed = Não foi possível salvar a senha de bloqueio
lock-locked = O { brand } está bloqueado
lock-password = Senha de bloqueio
lock-unlock = Desbloquear
# $seconds: até a próxima tentativa ser permitida.
lock-wait =
    { $seconds ->
        [one] Muitas tentativas, aguarde { $seconds } segundo
       *[other] Muitas tentativas, aguarde { $seconds } segundos
    }
lock-forgot = Esqueceu a senha?
lock-title-set = Definir uma senha de bloqueio
lock-title-change = Alterar a senha de bloqueio
lock-title-disable = Desativar a senha de bloqueio
lock-title-forgot = Esqueci a senha de bloqueio
# $min: o número mínimo de caracteres.
lock-hint-new = Nova senha (pelo menos { $min } caracteres)
lock-hint-repeat = Repita a nova senha
lock-hint-current = Senha atual
lock-hint-new-password = Pelo menos { $min } caracteres
lock-set-caption = Uma senha de bloqueio impede que outras pessoas abram o { brand } e alterem as configurações dele neste computador.
lock-forgot-body = A senha de bloqueio não pode ser recuperada. Para redefini-la, saia da sua conta neste computador.
lock-sign-out-body = Sair remove a senha de bloqueio e tira este computador da sua conta. Depois, você pode entrar novamente.
lock-ok = OK
lock-reset-sign-out = Sair e redefinir
lock-too-short = A senha de bloqueio deve ter pelo menos { $min } caracteres
lock-on = A senha de bloqueio está ativada
lock-turn-off = Desativar
lock-change = Alterar
lock-set = Definir
lock-notify-connections = Avisar sobre conexões enquanto estiver bloqueado
lock-security-note = A senha de bloqueio protege as configurações deste app. Ela não substitui a senha de conexão.

## Registro de conexões

log-not-me-own = Se não foi você, altere a senha da sua conta e remova os dispositivos que você não reconhece.
# $peer: o dispositivo em questão.
log-not-me-removed = “{ $peer }” foi removido da sua conta
log-not-me-disconnected = “{ $peer }” foi desconectado
# $via: como foi permitido, por exemplo, “Senha temporária”.
log-other-account-via = Outra conta · { $via }
log-not-me = Não fui eu
log-title = Registro de conexões
log-show-all = Mostrar tudo
log-load-more = Carregar mais
log-demo-office = PC do escritório
log-remove-title = Remover “{ $peer }” da sua conta?
log-remove-body = Ele será desconectado e não poderá usar sua conta até entrar novamente.
# $host: o dispositivo ao qual ele está conectado.
log-disconnect-title = Desconectar “{ $peer }”?
log-disconnect-body-fixed = Ele ainda pode se conectar a “{ $host }” com a senha fixa. Altere essa senha para bloquear o acesso dele.
log-disconnect-body = A conexão dele com “{ $host }” será encerrada agora.
log-empty = Nenhuma conexão ainda
log-other-account = Outra conta
log-ending = Encerrando…
log-ongoing = Em andamento
# Data e hora de uma entrada do registro. $month: 1 a 12; $day: dia do mês; $time: por exemplo, 14:05.
log-when =
    { $day } de { $month ->
        [1] jan.
        [2] fev.
        [3] mar.
        [4] abr.
        [5] mai.
        [6] jun.
        [7] jul.
        [8] ago.
        [9] set.
        [10] out.
        [11] nov.
       *[12] dez.
    }, { $time }
# O mesmo com o ano, para entradas de anos anteriores.
log-when-year =
    { $day } de { $month ->
        [1] jan.
        [2] fev.
        [3] mar.
        [4] abr.
        [5] mai.
        [6] jun.
        [7] jul.
        [8] ago.
        [9] set.
        [10] out.
        [11] nov.
       *[12] dez.
    } de { $year }, { $time }
log-duration-under-minute = Menos de um minuto
log-duration-minutes = { $minutes } min
log-duration-hours = { $hours } h
log-duration-hours-minutes = { $hours } h { $minutes } min

## Este computador como host: status

hp-off = O acesso remoto está desativado
hp-controlled-by = Controlado por “{ $peer }”
hp-viewed-by = Visualizado por “{ $peer }”
# $count: conexões abertas com este computador.
hp-connections =
    { $count ->
        [one] { $count } conexão
       *[other] { $count } conexões
    }
hp-no-server = Não foi possível acessar o servidor
hp-update-required = Atualização necessária
hp-ready = Pronto para conexões
# $name: o arquivo; $place: place-desktop ou place-downloads.
hp-file-received = “{ $name }” recebido em { $place }
hp-no-response = O serviço em segundo plano não está respondendo
hp-fixed-saved = Senha fixa salva
hp-fixed-cleared = Senha fixa removida
hp-no-agent = O serviço em segundo plano não está em execução
hp-on-connecting = Ativando…
hp-turned-off = O acesso remoto foi desativado

## Este computador como host: permissões do macOS

hp-perm-screen = Gravação de Tela
hp-perm-accessibility = Acessibilidade
hp-perm-missing = Ainda não permitido
hp-perm-ok = Permitido
hp-open-settings = Abrir Ajustes do Sistema
hp-perm-screen-add = Se o { brand } não estiver na lista, clique em “+” e adicione-o.

## Este computador como host: sem conexão com o servidor

hp-connecting = Conectando ao servidor…
hp-why-network = Verifique se este computador está conectado à internet
hp-why-server = O servidor pode estar temporariamente indisponível
hp-why-proxy = Um proxy ou firewall pode estar bloqueando a conexão
hp-why-update = Esta versão pode ser antiga demais, atualize o { brand }
hp-retrying = Tentando novamente…
hp-turn-on = Ativar

## Atualizações

# Notas de versão de exemplo para capturas de tela.
upd-demo-notes = Conexões mais rápidas e correções de bugs.
# $percent: de 0 a 100.
upd-downloading = Baixando… { $percent }%
upd-installing = Instalando a atualização…
upd-installing-tip = O { brand } será reiniciado automaticamente quando terminar.
upd-failed-restored = A atualização falhou, por isso a versão anterior foi restaurada
upd-failed = A atualização falhou
upd-installed = Atualização instalada
upd-reopen = Reabrir o { brand }
upd-reopen-tip = Reabra para começar a usar a nova versão
upd-available = Atualização disponível
upd-install-title = Instalar a atualização?
# $version: a nova versão.
upd-install-body = A versão { $version } está pronta para ser instalada.
upd-install-closes = As conexões abertas serão encerradas.
upd-install-restart = Instalar e reiniciar
upd-new-version = Nova versão { $version }
upd-update = Atualizar
upd-required-title = Atualização necessária
upd-later = Mais tarde
# Pequeno selo na barra de título.
upd-pill = Atualizar
upd-apply-tip = Clique para instalar a atualização
upd-service-not-running = O serviço em segundo plano não está em execução, por isso a atualização não pode ser instalada
upd-checking = Verificando se há atualizações…
upd-updated-to = Atualizado para { $version }
upd-update-to = Atualizar para { $version }
upd-check-failed = Não foi possível verificar se há atualizações
upd-up-to-date = O { brand } está atualizado
upd-check = Verificar atualizações
upd-auto = Instalar atualizações automaticamente
upd-auto-tip = As atualizações são instaladas quando ninguém está conectado
upd-failed-error = A atualização falhou: { $error }
upd-no-confirmation = A atualização não informou que foi concluída
upd-windows-by-service = No Windows, o serviço em segundo plano instala as atualizações
