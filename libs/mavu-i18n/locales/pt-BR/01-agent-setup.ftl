# Serviço em segundo plano (agente), instalador do Windows e sua janela de instalação.

## Serviço em segundo plano
## Motivos que o serviço informa quando não consegue fazer o que foi pedido.

agent-no-server = Nenhum servidor configurado
# $error: o erro de rede.
agent-cannot-reach-server = Não foi possível conectar ao servidor: { $error }
agent-session-invalid = A sessão é inválida ou expirou
agent-session-mismatch = Falha na verificação da sessão
agent-connection-refused = Conexão recusada
agent-held = Desconectado pelo proprietário. Conecte-se novamente para continuar.
agent-same-account-only = O console e o redirecionamento de portas só funcionam entre dispositivos da mesma conta
agent-previous-still-open = A conexão anterior ainda não terminou, tente novamente em instantes
# Permissões do macOS; o caminho nos Ajustes do Sistema usa "→" entre as etapas.
agent-mac-needs-screen = É necessária a permissão “Gravação de Tela”: Ajustes do Sistema → Privacidade e Segurança → Gravação de Tela, ative “{ brand }”
agent-mac-needs-accessibility = É necessária a permissão “Acessibilidade” para controlar este Mac: Ajustes do Sistema → Privacidade e Segurança → Acessibilidade, ative “{ brand }”
agent-mac-needs-both = São necessárias as permissões “Gravação de Tela” e “Acessibilidade”: Ajustes do Sistema → Privacidade e Segurança, ative “{ brand }”
agent-x-no-display = Nenhuma tela X: DISPLAY não está definido para { brand }, então esta tela não pode ser compartilhada nem controlada
agent-x-display-unreachable = Não é possível abrir a tela X { $display }, então esta tela não pode ser compartilhada nem controlada
agent-x-no-shm = A tela X não tem a extensão MIT-SHM, então esta tela não pode ser compartilhada
agent-x-no-xtest = A tela X não tem a extensão XTEST, então este computador não pode ser controlado
agent-x-no-shm-xtest = A tela X não tem as extensões MIT-SHM e XTEST, então esta tela não pode ser compartilhada nem controlada
agent-busy-sign-in = Este computador está sendo controlado remotamente, por isso não pode ser vinculado a uma conta. Entre depois que o outro lado se desconectar
agent-busy-switch = Este computador está sendo controlado remotamente, por isso esta opção não pode ser ativada. Ative-a depois que o outro lado se desconectar
agent-busy-password = Este computador está sendo controlado remotamente, por isso a senha não pode ser definida. Defina-a depois que o outro lado se desconectar
agent-busy-login-request = Este computador está sendo controlado remotamente, por isso as solicitações de login não podem ser atendidas aqui
agent-not-online-yet = Ainda não conectado ao servidor, tente novamente em instantes
agent-not-signed-in = Este computador não está conectado a nenhuma conta
# $min: o número mínimo de caracteres.
agent-password-too-short = A senha deve ter pelo menos { $min } caracteres
agent-password-too-long = A senha pode ter no máximo { $max } caracteres
agent-password-unusable = A senha só pode conter caracteres imprimíveis: sem quebras de linha, tabulações ou outros caracteres de controle
agent-update-check-failed = Não foi possível verificar se há atualizações, verifique sua rede
agent-update-not-started = A instalação não foi iniciada
# Motivo mostrado pelo sistema para manter o computador ativo.
agent-awake-reason = O { brand } está mantendo este computador ativo para uma conexão remota

## Instalador do Windows: mensagens e caixas de diálogo

# $error: o que deu errado.
setup-failed = Falha na instalação: { $error }
setup-guard-restored = A última atualização foi interrompida, por isso a versão anterior foi restaurada
setup-update-unfinished = Uma atualização anterior não foi concluída. Execute o instalador novamente para concluí-la.
# $version: a versão agora instalada.
setup-updated = O { brand } foi atualizado para a versão { $version }
# $from: a versão instalada; $version: a nova versão; $path: a pasta de instalação.
setup-confirm-update =
    Atualizar o { brand } da versão { $from } para a { $version }?
    Pasta de instalação: { $path }
setup-confirm-install =
    Instalar o { brand } { $version }?
    Pasta de instalação: { $path }
setup-installed = O { brand } está instalado
setup-confirm-uninstall = Remover o { brand } deste computador?
setup-uninstalled = O { brand } foi removido deste computador
# Descrição do atalho do menu Iniciar.
setup-shortcut-description = Acesse e controle seus computadores de qualquer lugar

## Instalador do Windows: a janela de instalação

setup-window-title = Instalação do { brand }
setup-sub-version = Versão { $version }
setup-sub-update = Atualizar de { $from } para { $version }
setup-sub-same = A versão { $version } já está instalada
# $installed: a versão mais recente que já está neste computador.
setup-sub-newer = Uma versão mais recente ({ $installed }) já está instalada
setup-install = Instalar
setup-update = Atualizar
setup-reinstall = Reinstalar
setup-open = Abrir o { brand }
# $version: a versão mais antiga que este instalador instalaria.
setup-downgrade = Instalar a versão { $version } mesmo assim
# $terms e $privacy são os links setup-legal-terms e setup-legal-privacy.
setup-legal = Ao instalar, você concorda com os { $terms } e a { $privacy }.
setup-legal-terms = Termos de Serviço
setup-legal-privacy = Política de Privacidade
setup-notice-incoming = Após a instalação, outros dispositivos poderão se conectar a este computador quando você permitir.
setup-notice-busy = O { brand } está em uso. As conexões abertas serão encerradas durante a atualização.
setup-notice-components = O instalador também instala os drivers para telas virtuais e dispositivos USB.
setup-progress-install = Instalando…
setup-progress-update = Atualizando…
# Etapas mostradas durante a instalação.
setup-step-prepare = Preparando
setup-step-files = Copiando arquivos
setup-step-start = Iniciando o serviço
setup-step-components = Instalando componentes
setup-step-finish = Finalizando
setup-done-install = O { brand } está pronto para uso
setup-done-update = Atualizado para a versão { $version }
setup-done = Concluído
setup-close = Fechar
setup-failed-install = Falha na instalação
setup-failed-update = Falha na atualização
# Por que a instalação falhou.
setup-reason-start = Não foi possível iniciar o serviço.
setup-reason-files = Não foi possível substituir alguns arquivos. Feche o { brand } e tente novamente.
setup-reason-disk = Não há espaço livre suficiente em disco.
# $code: o código de erro.
setup-reason-other = Algo deu errado (código { $code }).
# Em que estado o computador ficou.
setup-outcome-restored = A versão anterior foi restaurada e continua funcionando.
setup-outcome-clean = Nada foi alterado neste computador.
setup-retry = Tentar novamente
setup-view-log = Ver log
setup-copy-details = Copiar detalhes
setup-copied = Copiado

## Instalador do Windows: desinstalação

setup-uninstall-title = Desinstalar o { brand }
setup-uninstall-body = Isso remove o { brand } deste computador. Outros dispositivos não poderão mais se conectar a ele.
setup-uninstall-purge = Excluir também as configurações e os logs
setup-uninstall = Desinstalar
setup-cancel = Cancelar
setup-uninstall-notice-incoming = Há alguém conectado a este computador. A desinstalação vai desconectá-lo.
setup-uninstalling = Desinstalando…
setup-unstep-stop = Parando o serviço
setup-unstep-components = Removendo componentes
setup-unstep-files = Removendo arquivos
setup-uninstalled-title = O { brand } foi desinstalado
setup-uninstalled-kept = Suas configurações foram mantidas caso você o instale novamente.
setup-uninstalled-purged = Suas configurações e logs também foram excluídos.
setup-uninstall-failed-title = Falha na desinstalação
setup-uninstall-failed-body = Não foi possível remover algumas partes. Reinicie o computador e tente novamente.
