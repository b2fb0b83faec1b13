<?xml version="1.0" encoding="UTF-8"?>
<!--
  Server configuration served to every engine at start. Despite its name this
  is a static XML document: qevOrbital fills in the placeholders in braces
  with its own settings when it serves it (its address as the engine reached
  it, its id and name, the version of the web UI package it serves, and the
  host of this web service).
-->
<config>
  <version module="qev" current="7.4.34" min="7.4.34"/>
  <version module="webui" current="{{WEBUI_VERSION}}" server="{{WEB_HOST}}"/>
  <orb ip="{{ORB_IP}}" id="{{ORB_ID}}" name="{{ORB_NAME}}" load="0"/>
  <!-- Console catalogue: manufacturer prefixes of each console model. When
       two consoles name the same prefix the first one counts. -->
  <console id="Xbox" manufacturer="Microsoft">
    <mac>0050F2</mac>
    <mac>000D3A</mac>
  </console>
  <console id="Xbox 360" manufacturer="Microsoft">
    <mac>00125A</mac>
    <mac>0017FA</mac>
    <mac>001DD8</mac>
    <mac>002248</mac>
    <mac>0025AE</mac>
    <mac>7C1E52</mac>
    <mac>00279E</mac>
  </console>
  <console id="Xbox One" manufacturer="Microsoft">
    <mac>B4AE2B</mac>
    <mac>4C0BBE</mac>
    <mac>3059B7</mac>
    <mac>BC8385</mac>
    <mac>838549</mac>
    <mac>F06E0B</mac>
    <mac>2C5491</mac>
    <mac>C49DED</mac>
    <mac>40B470</mac>
    <mac>546224</mac>
    <mac>44EAD8</mac>
    <mac>949AA9</mac>
    <mac>5882A8</mac>
    <mac>C0335E</mac>
    <mac>6045BD</mac>
    <mac>9F862E</mac>
    <mac>0DB3C9</mac>
    <mac>7CED8D</mac>
    <mac>60458D</mac>
    <mac>501AC5</mac>
    <mac>281878</mac>
    <mac>985FD3</mac>
  </console>
  <console id="Playstation 2" manufacturer="Sony">
    <mac>00041F</mac>
    <mac>001315</mac>
    <mac>0015C1</mac>
  </console>
  <console id="Playstation 3" manufacturer="Sony">
    <mac>0019C5</mac>
    <mac>001FA7</mac>
    <mac>00248D</mac>
    <mac>001D0D</mac>
    <mac>FC0FE6</mac>
    <mac>A8E3EE</mac>
    <mac>280DFC</mac>
    <mac>709E29</mac>
    <mac>0023F8</mac>
    <mac>FC0E65</mac>
    <mac>271769</mac>
    <mac>F8D0AC</mac>
    <mac>766D61</mac>
  </console>
  <console id="Playstation 4" manufacturer="Sony">
    <mac>00D9D1</mac>
    <mac>BC60A7</mac>
    <mac>F8461C</mac>
    <mac>C863F1</mac>
    <mac>AC8995</mac>
    <mac>0CFE45</mac>
    <mac>2CCC44</mac>
    <mac>5C9656</mac>
    <mac>7429AF</mac>
    <mac>7429A4</mac>
    <mac>605BB4</mac>
    <mac>C03896</mac>
    <mac>953BE2</mac>
    <mac>5CEA1D</mac>
    <mac>80EA23</mac>
    <mac>B00594</mac>
    <mac>E8617E</mac>
  </console>
  <console id="PSP" manufacturer="Sony">
    <mac>0016FE</mac>
    <mac>0013A8</mac>
    <mac>0013A9</mac>
    <mac>00197D</mac>
    <mac>00197E</mac>
    <mac>00197F</mac>
    <mac>0016CE</mac>
    <mac>0016CF</mac>
    <mac>001DD9</mac>
    <mac>0022CF</mac>
    <mac>001C26</mac>
    <mac>002643</mac>
    <mac>00014A</mac>
    <mac>0002C7</mac>
    <mac>0014A4</mac>
    <mac>001BFB</mac>
    <mac>0006F5</mac>
    <mac>0006F7</mac>
    <mac>000704</mac>
    <mac>001966</mac>
    <mac>001F3A</mac>
    <mac>001FE1</mac>
    <mac>001FE2</mac>
    <mac>00214F</mac>
    <mac>002268</mac>
    <mac>002269</mac>
    <mac>002306</mac>
    <mac>00234D</mac>
    <mac>00234E</mac>
    <mac>00242B</mac>
    <mac>00242C</mac>
    <mac>002556</mac>
    <mac>00265C</mac>
    <mac>002433</mac>
  </console>
  <console id="PS Vita" manufacturer="Sony">
    <mac>2C337A</mac>
    <mac>EC0EC4</mac>
    <mac>F82FA8</mac>
    <mac>D44B5E</mac>
    <mac>2C8158</mac>
    <mac>506313</mac>
    <mac>78DD08</mac>
    <mac>8C7CB5</mac>
    <mac>79C974</mac>
    <mac>04766E</mac>
    <mac>4C0F6E</mac>
    <mac>F0F002</mac>
    <mac>9034FC</mac>
    <mac>60F494</mac>
    <mac>C0143D</mac>
    <mac>00D44B</mac>
    <mac>5C6D20</mac>
    <mac>6660EC</mac>
    <mac>0CEEE6</mac>
    <mac>468F25</mac>
  </console>
  <console id="Gamecube" manufacturer="Nintendo">
    <mac>0009BF</mac>
    <mac>0017AB</mac>
  </console>
  <console id="Wii" manufacturer="Nintendo">
    <mac>001F32</mac>
    <mac>0019FD</mac>
    <mac>001AE9</mac>
    <mac>001B7A</mac>
    <mac>001BEA</mac>
    <mac>001CBE</mac>
    <mac>001DBC</mac>
    <mac>001E35</mac>
    <mac>0021BD</mac>
    <mac>0022D7</mac>
    <mac>002331</mac>
    <mac>00241E</mac>
    <mac>0024F3</mac>
    <mac>0022AA</mac>
    <mac>002147</mac>
    <mac>000EDA</mac>
    <mac>000EC6</mac>
  </console>
  <console id="Wii U" manufacturer="Nintendo">
    <mac>40F407</mac>
    <mac>78A2A0</mac>
    <mac>582F40</mac>
    <mac>9458CB</mac>
    <mac>0403D6</mac>
  </console>
  <console id="Switch" manufacturer="Nintendo">
    <mac>B87826</mac>
    <mac>182A7B</mac>
    <mac>A438CC</mac>
    <mac>A0CEC8</mac>
    <mac>A45C27</mac>
    <mac>A4C0E1</mac>
    <mac>1A2B3C</mac>
    <mac>B88AEC</mac>
    <mac>606BFF</mac>
    <mac>98B6E9</mac>
    <mac>7CBB8A</mac>
    <mac>5C521E</mac>
    <mac>ECC40D</mac>
    <mac>D86BF7</mac>
    <mac>64B5C6</mac>
    <mac>DC68EB</mac>
    <mac>B8AE6E</mac>
  </console>
</config>
