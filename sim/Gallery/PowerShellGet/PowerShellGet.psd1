@{
    RootModule           = 'PowerShellGet.psm1'
    ModuleVersion        = '1.0.0.1'
    GUID                 = '5f9e3b18-c6a2-4d70-9b8e-3e0a7d41c2f6'
    Author               = 'Tavolen'
    CompanyName          = 'Tavolen'
    Description          = 'Simulated PowerShell Gallery for tests of Tavolen''s first-use install path. Install-Module copies the simulated modules into the folder named by TAVOLEN_SIM_INSTALL_DIR; it never reaches the real gallery.'
    PowerShellVersion    = '5.1'
    CompatiblePSEditions = @('Desktop', 'Core')
    FunctionsToExport    = @('Install-Module')
    CmdletsToExport      = @()
    VariablesToExport    = @()
    AliasesToExport      = @()
}
