// What a test result most likely means for the administrator. Exchange
// Online names its refusals by enhanced status code and a few fixed words;
// the first entry that matches the reply wins.
#include "uSmtpTest.h"

#include <regex>

namespace {

struct TRefusal {
  const char* Pattern;  // searched in the reply, letter case ignored
  const char* Methods;  // "" for every method, else the methods it applies to
  const char* Headline;
  const char* Meaning;
};

const TRefusal kRefusals[] = {
    // Before the sign-in entries: 5.7.30 comes in answer to AUTH, but the
    // password is not what is wrong.
    {R"(5\.7\.30\b|basic authentication is not supported for client submission)", "",
     "Wrong server: this host takes no password sign-in",
     "Basic authentication is not supported for client submission on this host. The scanner is "
     "pointed at the wrong server (for example smtp.office365.com): a High Volume Email account "
     "signs in only at the server of the report. Enter that server and port 587 in the scanner."},
    {R"(5\.5\.105\b)", "",
     "High Volume Email sends only inside the organisation",
     "High Volume Email accepts only recipients inside your organisation. Send the test (and "
     "the scans) to a mailbox of your own tenant; for mail to outside addresses use the relay "
     "connector."},
    {R"(5\.7\.705\b)", "",
     "The tenant is over its sending limit",
     "Exchange Online has stopped this tenant from sending because it went over its sending "
     "threshold (often a sign of a compromised account). Check the Exchange admin center and "
     "Microsoft 365 Defender for accounts that sent spam, then ask Microsoft support to lift "
     "the block; nothing on the scanner will fix this."},
    {R"(4\.7\.66\b|tls 1\.[01] (and 1\.1 )?(are|is) not supported)", "",
     "TLS 1.0 and 1.1 refused",
     "Exchange Online refuses connections encrypted with TLS 1.0 or TLS 1.1. Update the "
     "scanner's firmware so it uses TLS 1.2 or 1.3; if it cannot, turn encryption off (possible "
     "on port 25 with Direct Send or the relay connector, not with High Volume Email)."},
    // High Volume Email: Microsoft's troubleshooting page names Security
    // Defaults and the account's authentication policy for these replies;
    // the tenant's SMTP AUTH switch does not apply to HVE accounts.
    {R"(5\.7\.139.*(organi[sz]ation configuration|doesn't allow this authentication))", "Hve",
     "Sign-in refused: Security Defaults or the authentication policy",
     "The tenant does not allow this sign-in. For a High Volume Email account that means Security "
     "Defaults are on, or the account's authentication policy blocks SMTP sign-in. Check Security "
     "Defaults (Microsoft Entra admin center: Entra ID > Overview > Properties > Manage security "
     "defaults; run this wizard again to be asked), and that the account's authentication policy "
     "allows SMTP sign-in (AllowBasicAuthSmtp). A new policy takes up to 30 minutes to apply."},
    {R"(5\.7\.139.*(smtpclientauthentication|smtp ?auth.*disabled|disabled for the))", "Hve",
     "Sign-in refused: the account's sign-in is blocked",
     "High Volume Email accounts can sign in even when SMTP AUTH is switched off for the tenant, so "
     "that setting is not the cause. Check that the scanner uses the server of the report, that "
     "Security Defaults are off, and that the account's authentication policy allows SMTP sign-in "
     "(AllowBasicAuthSmtp)."},
    {R"(5\.7\.139.*(security defaults))", "",
     "Sign-in refused: Security Defaults",
     "Security Defaults block SMTP sign-in for this account. Turn them off for the tenant, or use "
     "Conditional Access with an exclusion for the scanner account (run this wizard again to be "
     "asked)."},
    {R"(5\.7\.139.*(smtpclientauthentication|smtp ?auth.*disabled|disabled for the))", "",
     "Sign-in refused: SMTP sign-in is disabled",
     "SMTP sign-in (SMTP AUTH) is switched off for this account or the tenant. The account needs "
     "an authentication policy that allows it; the wizard gives it one when the tenant's default "
     "blocks it. Check the account's policy in the Exchange admin center."},
    {R"(5\.7\.139.*(criteria|conditional access|policy))", "",
     "Sign-in refused: Conditional Access",
     "A Conditional Access policy (or Security Defaults) stops this sign-in. Exclude the scanner "
     "account from the policy that blocks it, or run this wizard again to be asked."},
    {R"(5\.7\.139.*(organi[sz]ation configuration|doesn't allow this authentication))", "",
     "Sign-in refused: Security Defaults or the authentication policy",
     "The tenant does not allow this sign-in: Security Defaults are on, or the account's "
     "authentication policy blocks SMTP sign-in. Check both."},
    {R"(^535|5\.7\.(3|8|139)\b|authentication (unsuccessful|failed|credentials invalid))", "Hve",
     "Sign-in refused: user name or password not accepted",
     "Check the user name and password of the report. A new account or a new password needs "
     "about 30 minutes before it works: wait 30 minutes and try again. If it still fails, check "
     "that Security Defaults are off and that the account's authentication policy allows SMTP "
     "sign-in (AllowBasicAuthSmtp): Microsoft gives the same reply for both."},
    {R"(^535|5\.7\.(3|8|139)\b|authentication (unsuccessful|failed|credentials invalid))", "",
     "Sign-in refused: user name or password not accepted",
     "Check the user name and password of the report. A new account or a new password needs "
     "about 30 minutes before it works: wait 30 minutes and try again."},
    {R"(5\.7\.57\b|not authenticated|authentication required)", "",
     "The server wants a sign-in",
     "This server accepts mail only after a sign-in. Check that the scanner uses the method of "
     "the report."},
    // 5.4.1 before the connector's entry, which also speaks of relay access.
    {R"(5\.4\.1\b.*relay access denied)", "",
     "Refused: the recipient's domain is not taken here",
     "Exchange Online does not accept mail for the recipient's domain at this server: the "
     "domain's MX record does not point to Exchange Online, or the domain is not an accepted "
     "domain of the tenant. Check the recipient's address, the domain's MX record, and Accepted "
     "domains in the Exchange admin center."},
    {R"(5\.4\.1\b.*(recipient address rejected|access denied))", "",
     "The recipient does not exist",
     "Exchange Online knows no mailbox, group or contact at this address (directory-based edge "
     "blocking refused it). Check the spelling of the recipient's address; a new mailbox can "
     "take a while before mail for it is accepted."},
    {R"(5\.7\.64\b|tenantattribution|relay access denied)", "",
     "Relay refused: the connector does not know this address",
     "Exchange Online did not match this connection to the relay connector. The connector "
     "accepts mail only from the office address it knows; this PC's public address is not it, "
     "or the connector is younger than 30 minutes. Check the address and wait, then try again."},
    {R"(5\.7\.68\b|direct send not allowed|rejectdirectsend)", "",
     "Direct Send is switched off in this tenant",
     "Reject Direct Send is on. Go back and choose the relay connector; it keeps that protection "
     "in place."},
    {R"(5\.7\.750\b|unregistered domain)", "",
     "The sender domain is not the tenant's",
     "The sender address is on a domain that this tenant does not accept. Use an address on one "
     "of the tenant's own domains."},
    {R"(5\.7\.60\b|send as|sendas)", "",
     "The account may not send as this address",
     "The account that signs in may not send with this sender address. Use the account's own "
     "address as the sender."},
    {R"(5\.7\.(54|1)\b.*(relay|non-accepted|not permitted))", "",
     "Relay refused for this recipient",
     "The recipient is outside your organisation, or the connection was not taken for your "
     "tenant. With Direct Send and High Volume Email only mailboxes inside your organisation "
     "receive mail."},
    {R"(5\.1\.(1|10)\b|recipientnotfound|recipient not found|user unknown|no such user)", "",
     "The recipient does not exist",
     "Exchange Online knows no mailbox at this address. Check the recipient's address."},
    {R"(5\.7\.(60[6-9]|6[1-4]\d)\b|banned sending ip|block ?list|blocked using|spamhaus)", "",
     "This network's address is on a block list",
     "Exchange Online refuses mail from this public address because it is listed as a source of "
     "spam (home and mobile connections often are). Ask Microsoft to remove it in the delist "
     "portal (https://sender.office.com), ask the provider for a fixed business address, or use "
     "High Volume Email."},
    {R"(5\.7\.708\b|traffic not accepted from this ip)", "",
     "Exchange Online does not accept mail from this address yet",
     "New tenants, and addresses with a low reputation, are not accepted at first. Use High "
     "Volume Email, or ask Microsoft support to release the tenant."},
    {R"(^4\d\d|4\.\d+\.\d+)", "",
     "Refused for now; try again later",
     "The server refused the message for now (a temporary reply). Wait a few minutes and try "
     "again."},
};

bool MethodMatches(const char* AMethods, const std::string& AMethod) {
  if (!*AMethods) return true;
  return !AMethod.empty() && std::string(AMethods).find(AMethod) != std::string::npos;
}

}  // namespace

TSmtpAdvice ExplainResult(const TSmtpTestResult& AResult, const std::string& AMethod) {
  const bool hve = AMethod == "Hve";
  const std::string port = hve ? "587" : "25";
  switch (AResult.Verdict) {
    case TSmtpVerdict::Accepted:
      return {AResult.QueueId.empty() ? "Accepted"
                                      : "Accepted (queue id " + AResult.QueueId + ")",
              "The server took the test message. It should arrive within a minute; look in the "
              "Junk Email folder too. The scanner sends the same way."};
    case TSmtpVerdict::Cancelled:
      return {"Cancelled", "The test was stopped before it finished."};
    case TSmtpVerdict::TimedOut:
      return {"No answer in time",
              "The server did not answer in time. Port " + port +
                  " may be blocked or held up on this network (a firewall or the provider), or "
                  "the server is very slow. Try again, or from another network."};
    case TSmtpVerdict::NoStartTls:
      return {"The server offered no encryption",
              "STARTTLS is required for this method, but the server on port " + port +
                  " did not offer it. Something on this network answers in Microsoft's place "
                  "(a firewall or virus scanner that intercepts mail)."};
    case TSmtpVerdict::TlsFailed:
      return {"Encryption failed",
              "The TLS 1.2 handshake or the certificate check failed: something on this network "
              "intercepts the connection, or the PC cannot do TLS 1.2. (" + AResult.Error + ")"};
    case TSmtpVerdict::ConnectFailed:
      return {"No connection",
              "The PC could not connect to the server on port " + port +
                  ". The port is probably blocked on this network. (" + AResult.Error + ")"};
    case TSmtpVerdict::ConnectionLost:
      return {"The connection broke off",
              "The server closed the connection or answered in a way that is not SMTP; "
              "something on this network may intercept port " +
                  port + ". (" + AResult.Error + ")"};
    case TSmtpVerdict::Invalid:
      return {"Cannot send", "Enter one e-mail address as the recipient."};
    case TSmtpVerdict::Refused:
    case TSmtpVerdict::SignInRefused:
      break;
  }
  const std::string reply = std::to_string(AResult.ReplyCode) + " " + AResult.Reply;
  for (const TRefusal& r : kRefusals) {
    if (!MethodMatches(r.Methods, AMethod)) continue;
    if (AResult.Verdict == TSmtpVerdict::Refused && std::string(r.Headline).rfind("Sign-in", 0) == 0)
      continue;
    if (std::regex_search(reply, std::regex(r.Pattern, std::regex::icase)))
      return {r.Headline, r.Meaning};
  }
  if (AResult.Verdict == TSmtpVerdict::SignInRefused)
    return {"Sign-in refused",
            "The server did not accept the user name and password. Wait 30 minutes after the "
            "setup and try again; check Security Defaults and Conditional Access."};
  return {"Refused", "The server refused the message. Its reply above says why."};
}

TSmtpTestRequest ScannerTestRequest(const TScannerSmtp& AScanner, const TSmtpRedirect& ARedirect,
                                    const std::string& ASentAt) {
  TSmtpTestRequest r;
  r.Host = AScanner.Host;
  r.Port = AScanner.Port;
  r.From = AScanner.From;
  if (AScanner.SignIn) {
    r.Tls = TSmtpTls::Required;
    r.Username = AScanner.Username;
    r.Password = AScanner.Password;
  } else {
    r.Tls = TSmtpTls::Opportunistic;
  }
  r.Subject = "Tavolen test message";
  // The body names the scanner's server, also when the simulation sends
  // elsewhere.
  r.Body = "This is a test message from Tavolen, sent from the administrator's PC the way the "
           "scanner will send.\n\nServer: " + AScanner.Host + " port " + std::to_string(AScanner.Port) +
           "\nFrom: " + r.From + "\nSent: " + ASentAt + "\n";
  r.TimeoutSeconds = 60;
  if (ARedirect.Active()) {
    r.Host = ARedirect.Host;
    r.Port = ARedirect.Port;
    r.CaFile = ARedirect.CaFile;
  }
  return r;
}
