# Simulated package providers. Whether the NuGet provider is installed, and whether the
# package source can be reached, is kept in the tenant file's "gallery" section.

Set-StrictMode -Version 2.0

# The gallery stand-in is never installed itself, so the shared module is found by its place in sim/.
Import-Module (Join-Path (Join-Path (Split-Path (Split-Path $PSScriptRoot -Parent) -Parent) 'Modules') 'TavolenSim') -ErrorAction Stop

$script:NuGetVersion = '2.8.5.208'

function New-ProviderInfo([string] $Name, [string] $Version) {
    [pscustomobject]@{ Name = $Name; Version = [version]$Version; DynamicOptions = @() }
}

function Get-PackageProvider {
    [CmdletBinding()]
    param(
        [Parameter(Position = 0)][string[]] $Name,
        [switch] $ListAvailable,
        [switch] $Force
    )
    $bound = $PSBoundParameters
    $cmdlet = $PSCmdlet
    Invoke-SimCall -Cmdlet 'Get-PackageProvider' -Parameters $bound -Body {
        param($tenant, $entry)
        $providers = @(New-ProviderInfo 'PowerShellGet' '1.0.0.1')
        if ([bool](Get-SimValue $tenant 'gallery.nuGetProvider' $false)) { $providers += New-ProviderInfo 'NuGet' $script:NuGetVersion }
        if (-not $Name) { return $providers }
        foreach ($n in $Name) {
            $found = @($providers | Where-Object { $_.Name -eq $n })
            if ($found.Count -gt 0) { $found; continue }
            $msg = "No match was found for the specified search criteria and provider name '$n'. Try 'Get-PackageProvider -ListAvailable' to see if the provider exists on the system."
            $entry['error'] = $msg
            $cmdlet.WriteError((New-SimErrorRecord $msg 'UnknownProviderFromActivatedList,Microsoft.PowerShell.PackageManagement.Cmdlets.GetPackageProvider' 'ObjectNotFound' $n))
        }
    }
}

function Install-PackageProvider {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string[]] $Name,
        [string] $MinimumVersion,
        [string] $RequiredVersion,
        [ValidateSet('CurrentUser', 'AllUsers')][string] $Scope = 'AllUsers',
        [switch] $Force
    )
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Install-PackageProvider' -Parameters $bound -Body {
        param($tenant, $entry)
        foreach ($n in $Name) {
            $notFound = "No match was found for the specified search criteria for the provider '$n'. The package provider requires 'PackageManagement' and 'Provider' tags. Please check if the specified package has the tags."
            if (-not [bool](Get-SimValue $tenant 'gallery.online' $true) -or $n -ne 'NuGet') { throw $notFound }
            if ($MinimumVersion -and [version]$MinimumVersion -gt [version]$script:NuGetVersion) { throw $notFound }
            if ($RequiredVersion -and [version]$RequiredVersion -ne [version]$script:NuGetVersion) { throw $notFound }
            (Get-SimSection $tenant 'gallery')['nuGetProvider'] = $true
            New-ProviderInfo 'NuGet' $script:NuGetVersion
        }
    }
}

Export-ModuleMember -Function 'Get-PackageProvider', 'Install-PackageProvider'
