# 계정 서비스 오류, 웹 브라우저를 통한 로그인, 연결 기록.

# 제품 이름. 여러 메시지 안에서 사용됩니다.
brand = Mavu Remote

## 계정 서비스 오류
## 로그인, 가입 또는 계정 관리에 실패했을 때 표시됩니다.

account-invalid-credentials = 이메일 또는 비밀번호가 올바르지 않습니다
account-email-not-confirmed = 이메일 인증이 아직 완료되지 않았습니다
account-user-exists = 이미 가입된 이메일입니다
account-weak-password = 비밀번호가 너무 짧습니다. 6자 이상으로 입력하세요
account-bad-code = 인증 코드가 올바르지 않거나 만료되었습니다
account-rate-limited = 시도 횟수가 너무 많습니다. 잠시 후 다시 시도하세요
account-session-expired = 로그인이 만료되었습니다. 다시 로그인하세요
account-clock = 이 기기의 시간이 올바르지 않습니다. 시스템 시간을 수정하세요
# $error: 시스템이 보고한 네트워크 오류.
account-network = 계정 서비스에 연결할 수 없습니다: { $error }
# $detail: 서비스가 반환한 메시지.
account-service-error = 계정 서비스에서 오류를 반환했습니다: { $detail }
account-no-session = 로그인되어 있지 않습니다. 먼저 로그인하세요
account-bad-user-id = 잘못된 사용자 ID입니다
account-unknown-result = 계정 서비스에서 예기치 않은 결과를 반환했습니다
# $error: 응답을 읽을 수 없었던 이유.
account-bad-data = 계정 서비스의 응답을 읽을 수 없습니다: { $error }
account-name-length = 이름이 비어 있거나 너무 깁니다
account-bad-request-id = 잘못된 요청 ID입니다
account-request-expired = 이 로그인 요청은 만료되었습니다
# $status: 서비스가 응답한 상태 코드.
account-presence-failed = 이 기기의 온라인 상태를 업데이트할 수 없습니다({ $status })
account-login-denied = 로그인이 거부되었습니다
# $error: 전송에 실패한 이유.
account-code-send-failed = 인증 코드를 보낼 수 없습니다: { $error }

## 웹 브라우저를 통한 로그인(Google, Apple 및 기타 제공업체)

oauth-cancelled = 로그인이 취소되었습니다
oauth-timeout = 로그인 시간이 너무 오래 걸렸습니다. 다시 시도하세요
oauth-denied = 로그인이 거부되었습니다
# $provider: 로그인 제공업체(예: Google).
oauth-not-enabled = { $provider } 로그인은 사용할 수 없습니다
oauth-state-mismatch = 로그인 응답이 이 요청과 일치하지 않습니다. 다시 시도하세요
# $error: 앱이 브라우저의 응답을 기다릴 수 없었던 이유.
oauth-cannot-listen = 브라우저에서 로그인 정보를 받을 준비를 할 수 없습니다: { $error }
oauth-wait-error = 브라우저를 기다리는 동안 문제가 발생했습니다: { $error }
oauth-no-result = 브라우저에서 로그인 결과를 반환하지 않았습니다
oauth-signup-disabled = 현재 이 방법으로는 새 계정을 만들 수 없습니다
oauth-no-email = 제공업체에서 이메일 주소를 공유하지 않았습니다
# $detail: 제공업체의 설명.
oauth-failed = 로그인에 실패했습니다: { $detail }
oauth-incomplete = 로그인이 완료되지 않았습니다
oauth-expired = 로그인 링크가 만료되었습니다. 처음부터 다시 시작하세요
oauth-cannot-open-browser = 웹 브라우저를 열 수 없습니다: { $error }
# 로그인이 완료되면 브라우저에 표시되는 웹 페이지.
oauth-page-done-title = 로그인되었습니다
oauth-page-done = { brand }에 로그인되었습니다. 이 페이지를 닫고 앱으로 돌아가세요.
# 로그인에 실패했을 때 브라우저에 표시되는 웹 페이지.
oauth-page-failed-title = 로그인 실패
oauth-page-failed = { brand }에 로그인하지 못했습니다. 이 페이지를 닫고 앱에서 다시 시도하세요.

## 연결 기록
## 연결마다 한 항목: 누가, 어느 기기에, 어떤 방법으로 연결했는지.

# 계정에서 더 이상 없는 기기 대신 표시됩니다.
connlog-gone = 제거된 기기
connlog-kind-control = 원격 제어
connlog-kind-view = 화면 보기
connlog-kind-files = 파일 전송
connlog-kind-console = 콘솔
connlog-kind-ports = 포트 포워딩
# $peer: 연결한 기기, $host: 연결된 기기.
connlog-activity-control = { $peer }에서 { $host }에 연결하여 원격 제어했습니다
connlog-activity-view = { $peer }에서 { $host }의 화면을 보았습니다
connlog-activity-files = { $peer }에서 { $host }에 연결하여 파일을 전송했습니다
connlog-activity-console = { $peer }에서 { $host }의 콘솔을 열었습니다
connlog-activity-ports = { $peer }에서 { $host }의 포트를 포워딩했습니다
# 연결이 허용된 방법.
connlog-via-account = 같은 계정
connlog-via-temporary = 임시 비밀번호
connlog-via-fixed = 고정 비밀번호
connlog-via-approval = 기기에서 수락함
connlog-via-resume = 연결 재개
