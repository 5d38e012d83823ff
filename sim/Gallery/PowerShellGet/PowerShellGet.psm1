# Simulated PowerShell Gallery. Install-Module "downloads" a module by copying it from
# sim/Modules into the folder named by TAVOLEN_SIM_INSTALL_DIR, in the <Name>/<Version>
# layout of a real install, with the modules it requires. Every call is logged in the tenant file.

Set-StrictMode -Version 2.0

$script:SimRoot = Split-Path (Split-Path $PSScriptRoot -Parent) -Parent
Import-Module (Join-Path (Join-Path $script:SimRoot 'Modules') 'TavolenSim') -ErrorAction Stop

$script:GalleryUri = 'https://www.powershellgallery.com/api/v2'

function Get-GalleryManifest([string] $Name) {
    # The published modules are the folders of sim/Modules that hold a manifest of that name.
    $folder = Join-Path (Join-Path $script:SimRoot 'Modules') $Name
    $manifest = Join-Path $folder "$Name.psd1"
    if (-not (Test-Path -LiteralPath $manifest -PathType Leaf)) { return $null }
    [pscustomobject]@{ Folder = (Resolve-Path -LiteralPath $folder).ProviderPath; Data = (Import-PowerShellDataFile -LiteralPath $manifest) }
}

function Install-GalleryModule {
    param([string] $Name, [string] $Target, [bool] $Force, [System.Collections.ArrayList] $Installed)
    $module = Get-GalleryManifest $Name
    if ($null -eq $module) {
        throw "No match was found for the specified search criteria and module name '$Name'. Try Get-PSRepository to see all available registered module repositories."
    }
    $version = [string]$module.Data['ModuleVersion']
    $dest = Join-Path (Join-Path $Target $Name) $version
    if ((Test-Path -LiteralPath $dest) -and -not $Force) {
        Write-Warning "Version '$version' of module '$Name' is already installed at '$dest'. To reinstall, add -Force."
        return
    }
    # Dependencies first, as the gallery does, unless PowerShell can already load them.
    if ($module.Data.ContainsKey('RequiredModules')) {
        foreach ($dep in @($module.Data['RequiredModules'])) {
            $depName = $dep
            if ($dep -is [System.Collections.IDictionary]) { $depName = $dep['ModuleName'] }
            if (-not (Get-Module -ListAvailable -Name $depName)) { Install-GalleryModule $depName $Target $Force $Installed }
        }
    }
    if (Test-Path -LiteralPath $dest) { Remove-Item -LiteralPath $dest -Recurse -Force }
    New-Item -ItemType Directory -Path $dest -Force | Out-Null
    Copy-Item -Path (Join-Path $module.Folder '*') -Destination $dest -Recurse -Force
    [void]$Installed.Add([ordered]@{ name = $Name; version = $version; path = $dest })
}

function Install-Module {
    [CmdletBinding()]
    param(
        [Parameter(Mandatory = $true, Position = 0)][string[]] $Name,
        [ValidateSet('CurrentUser', 'AllUsers')][string] $Scope = 'CurrentUser',
        [string] $Repository,
        [string] $MinimumVersion,
        [string] $RequiredVersion,
        [switch] $Force,
        [switch] $AllowClobber,
        [switch] $SkipPublisherCheck,
        [switch] $AcceptLicense
    )
    $bound = $PSBoundParameters
    Invoke-SimCall -Cmdlet 'Install-Module' -Parameters $bound -Body {
        param($tenant, $entry)
        if (-not [bool](Get-SimValue $tenant 'gallery.nuGetProvider' $false)) {
            throw "NuGet provider is required to interact with NuGet-based repositories. Please ensure that '2.8.5.201' or newer version of NuGet provider is installed."
        }
        if (-not [bool](Get-SimValue $tenant 'gallery.online' $true)) {
            Write-Warning "Unable to resolve package source '$script:GalleryUri'."
            throw "No match was found for the specified search criteria and module name '$($Name -join ', ')'. Try Get-PSRepository to see all available registered module repositories."
        }
        $target = $env:TAVOLEN_SIM_INSTALL_DIR
        if ([string]::IsNullOrWhiteSpace($target)) {
            throw 'The simulated gallery installs only into the folder named by TAVOLEN_SIM_INSTALL_DIR, which is not set.'
        }
        $installed = New-Object System.Collections.ArrayList
        foreach ($n in $Name) { Install-GalleryModule $n $target $Force.IsPresent $installed }
        $entry['installed'] = $installed
    }
}

Export-ModuleMember -Function 'Install-Module'
