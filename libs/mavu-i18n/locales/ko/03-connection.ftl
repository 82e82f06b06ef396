# 연결의 네트워크 경로, 서버를 통한 연결, 원격 기기 로그인,
# 제어하는 쪽에서의 연결과 진행 중인 세션, 알기 쉬운 오류,
# 제어하는 쪽의 포트 포워딩, 로그온 시 서버의 거부.

## 연결의 네트워크 경로
## 연결 세부 정보에 표시됩니다. "P2P"는 직접적인 피어 투 피어 경로를 뜻합니다.

route-lan = LAN 직접 연결
route-lan-proxy = LAN 직접 연결(로컬 프록시 경유)
route-ipv6 = P2P(IPv6)
route-ipv6-proxy = P2P(IPv6, 로컬 프록시 경유)
route-punched = P2P(홀 펀칭)
route-punched-proxy = P2P(홀 펀칭, 로컬 프록시 경유)
route-relay = 릴레이
route-relay-proxy = 릴레이(로컬 프록시 경유)

## 릴레이 위치

relay-site-cn-sh = 중국 상하이

## 서버를 통한 연결

signal-lost = 서버와의 연결이 끊어졌습니다
signal-cannot-connect = 서버에 연결할 수 없습니다
signal-version-mismatch = 이 { brand } 버전은 너무 오래되었습니다. 업데이트하세요
signal-update-required = 이 { brand } 버전은 더 이상 지원되지 않습니다. 계속 연결하려면 업데이트하세요.
signal-identity-refused = 서버에서 이 기기의 식별 정보를 받아들이지 않았습니다
# $message: 서버가 밝힌 이유.
signal-refused = 서버에서 연결을 거부했습니다: { $message }
peer-no-response = 원격 기기가 응답하지 않습니다
peer-no-reply = 원격 기기가 제시간에 응답하지 않았습니다
connect-unknown-device = 이 ID를 사용하는 기기가 없습니다
connect-offline = 기기가 오프라인 상태입니다
connect-rejected = 기기에서 연결을 거부했습니다
connect-rate-limited = 연결 시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요
connect-self = 이 기기 자신의 ID입니다
connect-key-changed = 원격 기기의 식별 정보가 변경되었습니다. 그 이유를 알고 있는 경우에만 연결하세요.

## 로그온 시 서버의 거부

account-reject-bad-cert = 서버에서 이 기기의 인증서를 받아들이지 않았습니다
account-reject-clock = 이 기기의 시간이 올바르지 않습니다. 시스템 시간을 수정하세요
account-reject-expired = 로그인이 만료되었습니다. 다시 로그인하세요
account-reject-wrong-account = 이 기기는 다른 계정에 속해 있습니다
account-reject-not-bound = 이 기기는 계정에 연결되어 있지 않습니다
account-reject-disabled = 이 계정은 사용 중지되었습니다

## 원격 기기 로그인

auth-resume-expired = 세션이 만료되었습니다. 다시 연결하세요
auth-approval-denied = 상대방이 연결을 거절했거나 응답하지 않았습니다
auth-password-wrong = 비밀번호가 틀렸습니다
auth-refused = 원격 기기에서 연결을 거부했습니다
# $kind: 연결 종류(예: “포트 포워딩”).
auth-peer-too-old-for = { $kind } 기능을 사용하려면 원격 기기에 최신 버전의 { brand }가 필요합니다
auth-password-needed = 원격 기기의 비밀번호를 입력하세요
# $seconds: 기다려야 하는 시간.
auth-too-many-tries = 시도 횟수가 너무 많습니다. { $seconds }초 후에 다시 시도하세요
auth-no-password = 원격 기기에 비밀번호가 설정되어 있지 않습니다
auth-peer-identity-failed = 원격 기기의 식별 정보를 확인할 수 없습니다

## 제어하는 쪽에서의 연결

status-connecting = 연결하는 중…
status-connecting-server = 서버에 연결하는 중…
status-finding-device = 기기를 찾는 중…
# $name: 원격 기기의 이름.
status-connecting-to = “{ $name }”에 연결하는 중…
status-waiting-approval = 상대방의 수락을 기다리는 중…
status-checking-password = 비밀번호를 확인하는 중…
status-checking-account = 계정을 확인하는 중…
status-waiting-picture = 화면을 기다리는 중…

## 제어하는 쪽에서 진행 중인 세션

session-disconnected = 연결이 끊어졌습니다
session-control-closed = 연결이 닫혔습니다
session-drops-at-once = 연결이 시작되자마자 끊어집니다. 네트워크나 방화벽을 확인하세요.
session-host-updating = 원격 컴퓨터에서 { brand }를 업데이트하고 있습니다. 곧 다시 연결됩니다
session-no-decoder = 이 기기에서는 원격 컴퓨터의 영상을 디코딩할 수 없습니다
session-undecodable = 원격 컴퓨터에서 온 영상을 디코딩할 수 없습니다
session-no-picture = 원격 컴퓨터에서 화면이 전송되지 않고 있습니다
session-picture-dropping = 네트워크가 너무 느려 화면 프레임이 누락되고 있습니다
session-picture-other-way = 화면이 전달되지 않아 다른 경로를 시도하는 중입니다
session-picture-dropped = 화면 전송이 중단되었습니다
session-privacy-old-host = 원격 컴퓨터의 버전은 개인 정보 보호 화면을 지원하지 않습니다
controller-ended = 연결이 종료되었습니다
connection-lost = 연결이 끊어졌습니다

## 알기 쉬운 오류

error-generic = 문제가 발생했습니다
error-retry = 문제가 발생했습니다. 다시 시도하세요
error-permission = 권한이 거부되었습니다
error-not-found = 찾을 수 없습니다
error-disk-full = 디스크가 가득 찼습니다
error-exists = 이미 존재합니다
error-timeout = 시간이 너무 오래 걸렸습니다
error-peer-offline = 상대 기기가 오프라인 상태입니다
error-unreachable = 상대 기기에 연결할 수 없습니다
error-refused = 연결이 거부되었습니다

## 제어하는 쪽의 포트 포워딩

# $port: 이 컴퓨터의 포트.
ports-local-in-use = 이 컴퓨터에서 { $port }번 포트가 이미 사용 중입니다
ports-local-denied = 이 컴퓨터에서 { $port }번 포트를 사용할 권한이 없습니다
ports-local-failed = 이 컴퓨터에서 { $port }번 포트를 열 수 없습니다: { $error }
ports-host-no-response = 원격 컴퓨터가 응답하지 않습니다
ports-host-closed = 원격 컴퓨터에서 포워딩을 닫았습니다
ports-closed = 포워딩이 닫혔습니다
ports-link-timeout = 포워딩된 연결의 시간이 초과되었습니다
ports-unsupported = 원격 컴퓨터에서 포트 포워딩을 지원하지 않습니다
