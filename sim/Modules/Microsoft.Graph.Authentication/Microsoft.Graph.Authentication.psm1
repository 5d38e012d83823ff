# Simulated Microsoft Graph sign-in and Invoke-MgGraphRequest. Answers the Graph requests
# the host script makes from the tenant file, with Graph's shapes, paging and error statuses.

Set-StrictMode -Version 2.0

$script:Context = $null
$script:Request = $null
$script:GraphHost = 'https://graph.microsoft.com'
$script:SignInDefaults = @{
    fail    = 'InteractiveBrowserCredential authentication failed: AADSTS50126: Error validating credentials due to invalid username or password.'
    abandon = 'InteractiveBrowserCredential authentication failed: User canceled authentication.'
}
$script:ReasonPhrases = @{ 400 = 'Bad Request'; 401 = 'Unauthorized'; 403 = 'Forbidden'; 404 = 'Not Found'; 405 = 'Method Not Allowed'; 415 = 'Unsupported Media Type'; 429 = 'Too Many Requests'; 500 = 'Internal Server Error'; 503 = 'Service Unavailable' }
$script:UserProperties = @('id', 'displayName', 'userPrincipalName', 'mail', 'accountEnabled', 'businessPhones', 'givenName',
    'surname', 'jobTitle', 'mobilePhone', 'officeLocation', 'preferredLanguage')
$script:UserDefaultSelect = @('businessPhones', 'displayName', 'givenName', 'jobTitle', 'mail', 'mobilePhone',
    'officeLocation', 'preferredLanguage', 'surname', 'userPrincipalName', 'id')

# ---------------------------------------------------------------- errors and request parsing

function New-GraphError {
    # The exception Invoke-MgGraphRequest throws on an error status: request line, status line, JSON error body.
    param([int] $Status, [string] $Code, [string] $Message, [string] $Method = 'GET', [string] $Uri = '')
    $body = ConvertTo-SimJson ([ordered]@{ error = [ordered]@{ code = $Code; message = $Message; innerError = [ordered]@{ date = [datetime]::UtcNow.ToString('s'); 'request-id' = [guid]::NewGuid().ToString() } } }) -Compress
    $reason = $script:ReasonPhrases[$Status]
    if (-not $reason) { $reason = 'Error' }
    $text = "$Method $Uri`nHTTP/1.1 $Status $reason`nContent-Type: application/json`n`n$body"
    $ex = New-Object System.Exception($text)
    $ex.Data['StatusCode'] = $Status
    $ex.Data['ErrorCode'] = $Code
    $ex
}

function ConvertFrom-GraphUri {
    # Splits an absolute or relative Graph address into version, path segments and query.
    param([string] $Uri)
    $rest = $Uri
    if ($Uri -match '^(https?)://([^/?#]+)(.*)$') {
        if ($Matches[2] -ne 'graph.microsoft.com') { throw "The simulated Graph only answers requests to $script:GraphHost, not '$Uri'." }
        $rest = $Matches[3]
    }
    $query = ''
    $q = $rest.IndexOf('?')
    if ($q -ge 0) { $query = $rest.Substring($q + 1); $rest = $rest.Substring(0, $q) }
    $segments = [System.Collections.Generic.List[string]]::new()
    foreach ($s in $rest.Split('/')) { if ($s) { $segments.Add([uri]::UnescapeDataString($s)) } }
    $version = 'v1.0'
    if ($segments.Count -gt 0 -and ($segments[0] -eq 'v1.0' -or $segments[0] -eq 'beta')) { $version = $segments[0]; $segments.RemoveAt(0) }
    $params = @{}
    foreach ($pair in $query.Split('&')) {
        if (-not $pair) { continue }
        $eq = $pair.IndexOf('=')
        if ($eq -lt 0) { $params[[uri]::UnescapeDataString($pair)] = '' }
        else { $params[[uri]::UnescapeDataString($pair.Substring(0, $eq))] = [uri]::UnescapeDataString($pair.Substring($eq + 1).Replace('+', ' ')) }
    }
    $path = ($rest.Trim('/') -replace '^(v1\.0|beta)(/|$)', '')
    [pscustomobject]@{
        Version  = $version
        Segments = $segments.ToArray()
        Path     = $path
        Query    = $params
        Full     = "$script:GraphHost/$version/$path$(if ($query) { '?' + $query })"
        # What a fault's path pattern is matched against.
        Match    = "$path$(if ($query) { '?' + $query })"
    }
}

function Assert-GraphScope {
    # Delegated permissions: one of the named scopes must have been asked for at sign-in.
    param([string[]] $AnyOf)
    foreach ($s in $script:Context['Scopes']) { if ($AnyOf -contains $s) { return } }
    throw (New-GraphError 403 'Authorization_RequestDenied' 'Insufficient privileges to complete the operation.' $script:Request.Method $script:Request.Full)
}

function Get-GraphSection([System.Collections.IDictionary] $Tenant) {
    Get-SimSection $Tenant 'graph'
}

# ---------------------------------------------------------------- directory views

function Get-GraphUsers([System.Collections.IDictionary] $Tenant) {
    foreach ($item in (Get-SimDirectoryEntries $Tenant @('mailbox', 'mailUser', 'user'))) {
        $e = $item.Entry
        $upn = [string](Get-SimValue $e 'UserPrincipalName' (Get-SimValue $e 'PrimarySmtpAddress' ''))
        if (-not $upn) { continue }
        $details = [string](Get-SimValue $e 'RecipientTypeDetails' 'UserMailbox')
        $enabled = -not ($item.Kind -eq 'mailbox' -and $details -ne 'UserMailbox')
        $display = [string](Get-SimValue $e 'DisplayName' (Get-SimLocalPart $upn))
        $names = $display.Split(' ')
        [pscustomobject]@{
            Entry = $e
            View  = [ordered]@{
                id                = (Get-SimObjectId $e)
                displayName       = $display
                userPrincipalName = $upn
                mail              = $(if (Get-SimValue $e 'PrimarySmtpAddress' '') { [string]$e['PrimarySmtpAddress'] } else { $null })
                accountEnabled    = [bool](Get-SimValue $e 'AccountEnabled' $enabled)
                businessPhones    = @()
                givenName         = $(if ($item.Kind -eq 'mailbox' -and $details -ne 'UserMailbox') { $null } else { $names[0] })
                surname           = $(if ($names.Count -gt 1 -and $details -eq 'UserMailbox') { $names[-1] } else { $null })
                jobTitle          = Get-SimValue $e 'JobTitle' $null
                mobilePhone       = $null
                officeLocation    = $null
                preferredLanguage = $null
            }
        }
    }
}

function Find-GraphUser([System.Collections.IDictionary] $Tenant, [string] $Key) {
    foreach ($u in (Get-GraphUsers $Tenant)) {
        if ([string]::Equals($u.View['id'], $Key, [StringComparison]::OrdinalIgnoreCase) -or
            [string]::Equals($u.View['userPrincipalName'], $Key, [StringComparison]::OrdinalIgnoreCase)) { return $u }
    }
    throw (New-GraphError 404 'Request_ResourceNotFound' "Resource '$Key' does not exist or one of its queried reference-property objects are not present." $script:Request.Method $script:Request.Full)
}

function Select-GraphUser($User, [string] $Select) {
    $names = $script:UserDefaultSelect
    if ($Select) { $names = @($Select.Split(',') | ForEach-Object { $_.Trim() } | Where-Object { $_ }) }
    $out = [ordered]@{}
    foreach ($n in $names) {
        $match = @($script:UserProperties | Where-Object { $_ -eq $n })
        if ($match.Count -eq 0) {
            throw (New-GraphError 400 'Request_BadRequest' "Could not find a property named '$n' on type 'microsoft.graph.user'." $script:Request.Method $script:Request.Full)
        }
        $out[$match[0]] = $User.View[$match[0]]
    }
    $out
}

function Get-GraphMemberGroupIds {
    # Transitive memberships: members name users by id, UPN or address, and groups by id or name.
    param([System.Collections.IDictionary] $Tenant, $User, [bool] $SecurityEnabledOnly)
    $keys = @($User.View['id'], $User.View['userPrincipalName'], $User.View['mail']) | Where-Object { $_ }
    $groups = @(Get-SimDirectoryEntries $Tenant @('group') | ForEach-Object { $_.Entry })
    $found = [System.Collections.ArrayList]::new()
    $changed = $true
    while ($changed) {
        $changed = $false
        foreach ($g in $groups) {
            $gid = Get-SimObjectId $g
            if ($found -contains $gid) { continue }
            foreach ($m in (Get-SimArray $g 'Members')) {
                $isMember = @($keys | Where-Object { [string]::Equals($_, [string]$m, [StringComparison]::OrdinalIgnoreCase) }).Count -gt 0
                if (-not $isMember) {
                    foreach ($h in $groups) {
                        if ($found -contains (Get-SimObjectId $h) -and ([string]$m -eq (Get-SimObjectId $h) -or [string]$m -eq [string](Get-SimValue $h 'DisplayName' ''))) { $isMember = $true }
                    }
                }
                if ($isMember) { [void]$found.Add($gid); $changed = $true; break }
            }
        }
    }
    foreach ($g in $groups) {
        $gid = Get-SimObjectId $g
        if ($found -contains $gid -and (-not $SecurityEnabledOnly -or [bool](Get-SimValue $g 'SecurityEnabled' $false))) { $gid }
    }
}

# ---------------------------------------------------------------- policies

function Get-GraphPage {
    # One page of a collection; the next page is named by "@odata.nextLink".
    param([System.Collections.IList] $Items, [string] $Context, [hashtable] $Query, [int] $PageSize)
    $skip = 0
    if ($Query.ContainsKey('$skiptoken') -and -not [int]::TryParse($Query['$skiptoken'], [ref]$skip)) {
        throw (New-GraphError 400 'BadRequest' "Invalid skip token '$($Query['$skiptoken'])'." $script:Request.Method $script:Request.Full)
    }
    if ($PageSize -lt 1) { $PageSize = 2 }
    $page = [System.Collections.ArrayList]::new()
    for ($i = $skip; $i -lt [Math]::Min($Items.Count, $skip + $PageSize); $i++) { [void]$page.Add((Copy-SimValue $Items[$i])) }
    $answer = [ordered]@{ '@odata.context' = "$script:GraphHost/$($script:Request.Version)/`$metadata#$Context"; value = $page }
    if ($skip + $PageSize -lt $Items.Count) {
        # The next page keeps the other query options, as Graph's links do.
        $options = @(foreach ($k in ($Query.Keys | Sort-Object)) {
                if ($k -ne '$skiptoken') { "$k=$([uri]::EscapeDataString([string]$Query[$k]))" }
            }) + "`$skiptoken=$($skip + $PageSize)"
        $answer['@odata.nextLink'] = "$script:GraphHost/$($script:Request.Version)/$($script:Request.Path)?$($options -join '&')"
    }
    $answer
}

function Assert-GraphUserIds {
    # Graph refuses user ids it does not know in a policy's users condition.
    param([System.Collections.IDictionary] $Tenant, [System.Collections.IDictionary] $Users)
    $known = @(Get-GraphUsers $Tenant | ForEach-Object { $_.View['id'] })
    foreach ($key in @('includeUsers', 'excludeUsers')) {
        foreach ($id in (Get-SimArray $Users $key)) {
            if (@('All', 'None', 'GuestsOrExternalUsers') -contains [string]$id) { continue }
            if ($known -notcontains [string]$id) {
                throw (New-GraphError 400 'BadRequest' "1007: Invalid user id '$id' in conditions.users.$key." $script:Request.Method $script:Request.Full)
            }
        }
    }
    $included = $false
    foreach ($key in @('includeUsers', 'includeGroups', 'includeRoles')) { if ((Get-SimArray $Users $key).Count -gt 0) { $included = $true } }
    if ($null -ne (Get-SimValue $Users 'includeGuestsOrExternalUsers' $null)) { $included = $true }
    if (-not $included) {
        throw (New-GraphError 400 'BadRequest' '1037: The policy must include users, groups, roles or guests in conditions.users.' $script:Request.Method $script:Request.Full)
    }
}

function Update-GraphPolicy {
    # PATCH: top-level members and condition blocks are replaced by what the body sends;
    # members the body leaves out stay as they were.
    param([System.Collections.IDictionary] $Tenant, [System.Collections.IDictionary] $Policy, [System.Collections.IDictionary] $Body)
    foreach ($k in $Body.Keys) {
        if (@('id', 'createdDateTime', 'modifiedDateTime', 'templateId') -contains $k) { continue }
        if ($k -eq 'conditions' -and $Body[$k] -is [System.Collections.IDictionary]) {
            $conditions = Get-SimSection $Policy 'conditions'
            foreach ($c in $Body[$k].Keys) { $conditions[$c] = Copy-SimValue $Body[$k][$c] }
        }
        else { $Policy[$k] = Copy-SimValue $Body[$k] }
    }
    $users = Get-SimValue $Policy 'conditions.users' $null
    if ($users -isnot [System.Collections.IDictionary]) {
        throw (New-GraphError 400 'BadRequest' '1037: The policy must include users, groups, roles or guests in conditions.users.' $script:Request.Method $script:Request.Full)
    }
    Assert-GraphUserIds $Tenant $users
    $Policy['modifiedDateTime'] = [datetime]::UtcNow.ToString('o')
}

# ---------------------------------------------------------------- routes

function Invoke-GraphRoute {
    # Returns the answer as ordered dictionaries, or $null for 204 No Content.
    param([System.Collections.IDictionary] $Tenant, [string] $Method, $Body)
    $r = $script:Request
    $seg = @($r.Segments)
    $graph = Get-GraphSection $Tenant
    $notAllowed = { throw (New-GraphError 405 'Request_BadRequest' 'Specified HTTP method is not allowed for the request target.' $Method $r.Full) }

    if ($seg.Count -ge 1 -and $seg[0] -eq 'users') {
        Assert-GraphScope @('User.Read.All', 'User.ReadWrite.All', 'User.ReadBasic.All', 'Directory.Read.All', 'Directory.ReadWrite.All')
        if ($seg.Count -eq 1) {
            if ($Method -ne 'GET') { & $notAllowed }
            $all = [System.Collections.ArrayList]::new()
            foreach ($u in (Get-GraphUsers $Tenant)) { [void]$all.Add((Select-GraphUser $u $r.Query['$select'])) }
            return Get-GraphPage $all 'users' $r.Query ([int](Get-SimValue $graph 'pageSize' 2))
        }
        $user = Find-GraphUser $Tenant $seg[1]
        if ($seg.Count -eq 2) {
            if ($Method -ne 'GET') { & $notAllowed }
            $answer = [ordered]@{ '@odata.context' = "$script:GraphHost/$($r.Version)/`$metadata#users$(if ($r.Query['$select']) { '(' + $r.Query['$select'] + ')' })/`$entity" }
            $selected = Select-GraphUser $user $r.Query['$select']
            foreach ($k in $selected.Keys) { $answer[$k] = $selected[$k] }
            return $answer
        }
        if ($seg.Count -eq 3 -and $seg[2] -eq 'getMemberGroups') {
            if ($Method -ne 'POST') { & $notAllowed }
            Assert-GraphScope @('GroupMember.Read.All', 'Group.Read.All', 'Directory.Read.All', 'Directory.ReadWrite.All')
            if ($Body -isnot [System.Collections.IDictionary] -or -not $Body.Contains('securityEnabledOnly') -or $Body['securityEnabledOnly'] -isnot [bool]) {
                throw (New-GraphError 400 'Request_BadRequest' "The request body needs the Boolean parameter 'securityEnabledOnly'." $Method $r.Full)
            }
            $ids = [System.Collections.ArrayList]::new()
            foreach ($id in (Get-GraphMemberGroupIds $Tenant $user $Body['securityEnabledOnly'])) { [void]$ids.Add($id) }
            return [ordered]@{ '@odata.context' = "$script:GraphHost/$($r.Version)/`$metadata#Collection(Edm.String)"; value = $ids }
        }
    }

    if ($seg.Count -eq 2 -and $seg[0] -eq 'policies' -and $seg[1] -eq 'identitySecurityDefaultsEnforcementPolicy') {
        $sd = Get-SimSection $graph 'securityDefaults'
        foreach ($pair in @(@('id', '00000000-0000-0000-0000-000000000005'), @('displayName', 'Security Defaults'),
                @('description', 'Security defaults is a set of basic identity security mechanisms recommended by Microsoft.'), @('isEnabled', $true))) {
            if (-not $sd.Contains($pair[0])) { $sd[$pair[0]] = $pair[1] }
        }
        if ($Method -eq 'GET') {
            Assert-GraphScope @('Policy.Read.All', 'Policy.ReadWrite.SecurityDefaults')
            $answer = [ordered]@{ '@odata.context' = "$script:GraphHost/$($r.Version)/`$metadata#policies/identitySecurityDefaultsEnforcementPolicy/`$entity" }
            foreach ($k in $sd.Keys) { $answer[$k] = $sd[$k] }
            return $answer
        }
        if ($Method -eq 'PATCH') {
            Assert-GraphScope @('Policy.ReadWrite.SecurityDefaults')
            if ($Body -isnot [System.Collections.IDictionary]) { throw (New-GraphError 400 'BadRequest' 'The request body must be a JSON object.' $Method $r.Full) }
            foreach ($k in $Body.Keys) {
                if (@('isEnabled', 'displayName', 'description') -notcontains $k) {
                    throw (New-GraphError 400 'BadRequest' "Invalid property '$k' for identitySecurityDefaultsEnforcementPolicy." $Method $r.Full)
                }
                if ($k -eq 'isEnabled' -and $Body[$k] -isnot [bool]) { throw (New-GraphError 400 'BadRequest' "Property 'isEnabled' must be true or false." $Method $r.Full) }
                $sd[$k] = $Body[$k]
            }
            return $null
        }
        & $notAllowed
    }

    if ($seg.Count -ge 3 -and $seg[0] -eq 'identity' -and $seg[1] -eq 'conditionalAccess' -and $seg[2] -eq 'policies' -and $seg.Count -le 4) {
        $policies = Get-SimList $graph 'conditionalAccessPolicies'
        if ($seg.Count -eq 3) {
            if ($Method -ne 'GET') { & $notAllowed }
            Assert-GraphScope @('Policy.Read.All', 'Policy.ReadWrite.ConditionalAccess')
            return Get-GraphPage $policies 'identity/conditionalAccess/policies' $r.Query ([int](Get-SimValue $graph 'pageSize' 2))
        }
        $policy = $null
        foreach ($p in $policies) { if ($p -is [System.Collections.IDictionary] -and [string](Get-SimValue $p 'id' '') -eq $seg[3]) { $policy = $p } }
        if ($null -eq $policy) { throw (New-GraphError 404 'ResourceNotFound' "The conditional access policy '$($seg[3])' was not found." $Method $r.Full) }
        if ($Method -eq 'GET') {
            Assert-GraphScope @('Policy.Read.All', 'Policy.ReadWrite.ConditionalAccess')
            $answer = [ordered]@{ '@odata.context' = "$script:GraphHost/$($r.Version)/`$metadata#identity/conditionalAccess/policies/`$entity" }
            foreach ($k in $policy.Keys) { $answer[$k] = Copy-SimValue $policy[$k] }
            return $answer
        }
        if ($Method -eq 'PATCH') {
            Assert-GraphScope @('Policy.ReadWrite.ConditionalAccess')
            if ($Body -isnot [System.Collections.IDictionary]) { throw (New-GraphError 400 'BadRequest' 'The request body must be a JSON object.' $Method $r.Full) }
            # Work on a copy so a refused change leaves the policy as it was.
            $changed = Copy-SimValue $policy
            Update-GraphPolicy $Tenant $changed $Body
            $policies[$policies.IndexOf($policy)] = $changed
            return $null
        }
        & $notAllowed
    }

    $bad = 'unknown'
    if ($seg.Count -gt 0) { $bad = $seg[[Math]::Min($seg.Count - 1, 1)] }
    throw (New-GraphError 400 'BadRequest' "Resource not found for the segment '$bad'." $Method $r.Full)
}

function ConvertTo-GraphPSObject($Value) {
    if ($Value -is [System.Collections.IDictionary]) {
        $props = [ordered]@{}
        foreach ($k in $Value.Keys) { $props[$k] = ConvertTo-GraphPSObject $Value[$k] }
        return [pscustomobject]$props
    }
    if ($Value -is [System.Collections.IList]) { return , @(foreach ($x in $Value) { ConvertTo-GraphPSObject $x }) }
    $Value
}

# ---------------------------------------------------------------- cmdlets

function Connect-MgGraph {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string[]] $Scopes,
        [string] $TenantId,
        [string] $ClientId,
        [ValidateSet('Process', 'CurrentUser')][string] $ContextScope
    )
    # Versions before 2.x have no -NoWelcome; the tenant file says which one this is.
    DynamicParam { if (Test-SimFeature 'graph' 'noWelcome') { New-SimSwitchParameters @('NoWelcome') } }
    process {
        $bound = $PSBoundParameters
        Invoke-SimCall -Cmdlet 'Connect-MgGraph' -Parameters $bound -Body {
            param($tenant, $entry)
            $plan = Get-SimSignInPlan $tenant 'graph' 'Connect-MgGraph' $script:SignInDefaults
            $entry['attempt'] = $plan.Attempt
            $entry['outcome'] = $plan.Outcome
            $entry['disableLoginByWAM'] = [bool](Get-SimValue $tenant 'graphOptions.DisableLoginByWAM' $false)
            if ($plan.Outcome -ne 'succeed') { throw (New-SimSignInError $plan) }
            $account = $plan.Account
            if (-not $account) { $account = [string](Get-SimValue $tenant 'signIn.exchange.account' '') }
            if (-not $account) { $account = "admin@$([string](Get-SimValue $tenant 'organization.Name' 'contoso.onmicrosoft.com'))" }
            $entry['account'] = $account
            $granted = @('openid', 'profile', 'offline_access', 'User.Read')
            foreach ($s in @($Scopes)) { if ($s -and $granted -notcontains $s) { $granted += $s } }
            $org = [string](Get-SimValue $tenant 'organization.Name' '')
            $script:Context = [ordered]@{
                ClientId    = '14d82eec-204b-4c2f-b7e8-296a70dab67e'
                TenantId    = $(if ($TenantId) { $TenantId } else { Get-SimStableGuid "tenant:$org" })
                Scopes      = [string[]]$granted
                AuthType    = 'Delegated'
                Account     = $account
                Environment = 'Global'
            }
            if (-not ($bound.ContainsKey('NoWelcome') -and [bool]$bound['NoWelcome'])) {
                Write-Host 'Welcome to the simulated Microsoft Graph (Tavolen test tenant)!'
                Write-Host "Connected via delegated access as $account."
                Write-Host 'NOTE: You can use the -NoWelcome parameter to suppress this message.'
            }
        }
    }
}

function Disconnect-MgGraph {
    [CmdletBinding()]
    param()
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Disconnect-MgGraph' -Parameters $bound -Body {
        param($tenant, $entry)
        if ($null -eq $script:Context) { throw 'No application to sign out from.' }
        $was = [pscustomobject]$script:Context
        $script:Context = $null
        $was
    }
}

function Get-MgContext {
    [CmdletBinding()]
    param()
    if ($null -ne $script:Context) { [pscustomobject]$script:Context }
}

function Set-MgGraphOption {
    # The real option is kept for every later session of the user, so it
    # lives in the tenant file (graphOptions), not in this process.
    [CmdletBinding()]
    param([bool] $DisableLoginByWAM, [bool] $EnableLoginByWAM)
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Set-MgGraphOption' -Parameters $bound -Body {
        param($tenant, $entry)
        $options = Get-SimSection $tenant 'graphOptions'
        if ($bound.ContainsKey('DisableLoginByWAM')) { $options['DisableLoginByWAM'] = $DisableLoginByWAM }
        if ($bound.ContainsKey('EnableLoginByWAM')) { $options['DisableLoginByWAM'] = -not $EnableLoginByWAM }
    }
}

function Get-MgGraphOption {
    # The shape differs between module versions: modules.graph.optionShape
    # chooses 'disable' (DisableLoginByWAM, the default), 'enable' (the older
    # EnableWAMForMSGraph) or 'none' (an object without either).
    [CmdletBinding()]
    param()
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Get-MgGraphOption' -Parameters $bound -Body {
        param($tenant, $entry)
        $disable = [bool](Get-SimValue $tenant 'graphOptions.DisableLoginByWAM' $false)
        switch ([string](Get-SimValue $tenant 'modules.graph.optionShape' 'disable')) {
            'enable' { [pscustomobject]@{ EnableWAMForMSGraph = -not $disable } }
            'none' { [pscustomobject]@{ Environment = 'Global' } }
            default { [pscustomobject]@{ DisableLoginByWAM = $disable } }
        }
    }
}

function Invoke-MgGraphRequest {
    [CmdletBinding()]
    param(
        [ValidateSet('GET', 'POST', 'PUT', 'PATCH', 'DELETE')][string] $Method = 'GET',
        [Parameter(Mandatory = $true, Position = 0)][string] $Uri,
        [object] $Body,
        [string] $ContentType,
        [hashtable] $Headers,
        [ValidateSet('HashTable', 'PSObject', 'HttpResponseMessage', 'Json')][string] $OutputType = 'HashTable'
    )
    $bound = $PSBoundParameters
    $Method = $Method.ToUpperInvariant()
    $script:Request = ConvertFrom-GraphUri $Uri
    $script:Request | Add-Member -NotePropertyName Method -NotePropertyValue $Method
    Invoke-SimCall -Cmdlet 'Invoke-MgGraphRequest' -Parameters $bound -FaultMatch @{ method = $Method; path = $script:Request.Match } -Precondition {
        if ($null -eq $script:Context) { throw 'Authentication needed. Please call Connect-MgGraph.' }
    } -OnFault {
        param($fault, $entry)
        $status = [int](Get-SimValue $fault 'status' 500)
        $entry['status'] = $status
        throw (New-GraphError $status ([string](Get-SimValue $fault 'code' 'generalException')) ([string](Get-SimValue $fault 'message' 'The simulated Graph service failed.')) $Method $script:Request.Full)
    } -Body {
        param($tenant, $entry)
        if ($OutputType -eq 'HttpResponseMessage') { throw 'The simulated Graph does not give HttpResponseMessage answers; use HashTable, PSObject or Json.' }
        $data = $null
        if ($bound.ContainsKey('Body') -and $null -ne $Body) {
            if ($ContentType -and $ContentType -notmatch '^application/json') {
                throw (New-GraphError 415 'UnsupportedMediaType' "The content type '$ContentType' is not supported; send application/json." $Method $script:Request.Full)
            }
            if ($Body -is [string]) {
                try { $data = ConvertFrom-SimJson $Body }
                catch { throw (New-GraphError 400 'BadRequest' "Unable to read JSON request payload. $($_.Exception.Message)" $Method $script:Request.Full) }
            }
            else { $data = Copy-SimValue $Body }
        }
        try { $answer = Invoke-GraphRoute $tenant $Method $data }
        catch {
            if ($_.Exception.Data.Contains('StatusCode')) { $entry['status'] = $_.Exception.Data['StatusCode'] }
            throw
        }
        if ($null -eq $answer) { $entry['status'] = 204; return }
        $entry['status'] = 200
        switch ($OutputType) {
            'Json' { ConvertTo-SimJson $answer -Compress }
            'PSObject' { ConvertTo-GraphPSObject $answer }
            default { Copy-SimValue $answer -ForGraph }
        }
    }
}

# Older Graph modules have no Set-MgGraphOption; the tenant file says which one this is.
$exported = @('Connect-MgGraph', 'Disconnect-MgGraph', 'Get-MgContext', 'Invoke-MgGraphRequest')
if (Test-SimFeature 'graph' 'setMgGraphOption') { $exported += 'Set-MgGraphOption', 'Get-MgGraphOption' }
Export-ModuleMember -Function $exported
