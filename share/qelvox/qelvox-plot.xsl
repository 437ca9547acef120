<?xml version="1.0"?>
<!-- QEL-VOX: the plot of the spectra of one kind, one curve per interaction
     order, as SVG. Included by qlvo2svg.xml and qlvo2htm.xml.

     Template "qelvox-spectrum-plot", parameters:
       spectrum  the spectrum_conv or spectrum_unconv element
       title     the text above the plot
       subtitle  a second, smaller line (may be empty)
     The x axis spans the channels up to the last one holding at least one
     count, the y axis is logarithmic in whole decades. -->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:math="http://exslt.org/math"
                xmlns="http://www.w3.org/2000/svg"
                exclude-result-prefixes="math">

  <xsl:variable name="plot-width" select="960"/>
  <xsl:variable name="plot-height" select="560"/>
  <xsl:variable name="plot-left" select="90"/>
  <xsl:variable name="plot-top" select="70"/>
  <xsl:variable name="plot-area-width" select="640"/>
  <xsl:variable name="plot-area-height" select="410"/>
  <!-- one colour per interaction order, in order; repeats after ten -->
  <xsl:variable name="plot-colours"
                select="'#1f3a93 #c0392b #27ae60 #e67e22 #8e44ad #16a085 #7f8c8d #d35400 #2c3e50 #b03a8a '"/>

  <xsl:template name="qelvox-plot-colour">
    <xsl:param name="index"/>
    <xsl:value-of select="substring($plot-colours, (($index - 1) mod 10) * 8 + 1, 7)"/>
  </xsl:template>

  <!-- a step of 1, 2 or 5 times a power of ten that gives at most about
       eight ticks over the range -->
  <xsl:template name="qelvox-plot-step">
    <xsl:param name="range"/>
    <xsl:param name="step" select="0.001"/>
    <xsl:choose>
      <xsl:when test="$range div $step &lt;= 8 or $step &gt;= 1000000">
        <xsl:value-of select="$step"/>
      </xsl:when>
      <xsl:when test="$range div ($step * 2) &lt;= 8">
        <xsl:value-of select="$step * 2"/>
      </xsl:when>
      <xsl:when test="$range div ($step * 5) &lt;= 8">
        <xsl:value-of select="$step * 5"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="qelvox-plot-step">
          <xsl:with-param name="range" select="$range"/>
          <xsl:with-param name="step" select="$step * 10"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="qelvox-plot-x-ticks">
    <xsl:param name="index"/>
    <xsl:param name="last"/>
    <xsl:param name="step"/>
    <xsl:param name="low"/>
    <xsl:param name="high"/>
    <xsl:if test="$index &lt;= $last">
      <xsl:variable name="value" select="$index * $step"/>
      <xsl:variable name="x" select="$plot-left + ($value - $low) * $plot-area-width div ($high - $low)"/>
      <xsl:if test="$value &gt;= $low - $step * 0.001">
        <line class="grid" x1="{format-number($x, '0.##')}" y1="{$plot-top}" x2="{format-number($x, '0.##')}"
              y2="{$plot-top + $plot-area-height}"/>
        <line class="tick" x1="{format-number($x, '0.##')}" y1="{$plot-top + $plot-area-height}"
              x2="{format-number($x, '0.##')}" y2="{$plot-top + $plot-area-height + 6}"/>
        <text class="tick-label" x="{format-number($x, '0.##')}" y="{$plot-top + $plot-area-height + 22}"
              text-anchor="middle">
          <xsl:value-of select="format-number($value, '0.###')"/>
        </text>
      </xsl:if>
      <xsl:call-template name="qelvox-plot-x-ticks">
        <xsl:with-param name="index" select="$index + 1"/>
        <xsl:with-param name="last" select="$last"/>
        <xsl:with-param name="step" select="$step"/>
        <xsl:with-param name="low" select="$low"/>
        <xsl:with-param name="high" select="$high"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="qelvox-plot-y-ticks">
    <xsl:param name="decade" select="0"/>
    <xsl:param name="decades"/>
    <xsl:if test="$decade &lt;= $decades">
      <xsl:variable name="y" select="$plot-top + $plot-area-height - $decade * $plot-area-height div $decades"/>
      <line class="grid" x1="{$plot-left}" y1="{format-number($y, '0.##')}" x2="{$plot-left + $plot-area-width}"
            y2="{format-number($y, '0.##')}"/>
      <line class="tick" x1="{$plot-left - 6}" y1="{format-number($y, '0.##')}" x2="{$plot-left}"
            y2="{format-number($y, '0.##')}"/>
      <text class="tick-label" x="{$plot-left - 10}" y="{format-number($y + 4, '0.##')}" text-anchor="end">
        <xsl:choose>
          <xsl:when test="$decade &lt;= 4">
            <xsl:value-of select="format-number(math:power(10, $decade), '0')"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:text>10</xsl:text>
            <tspan class="exponent" dy="-7"><xsl:value-of select="$decade"/></tspan>
          </xsl:otherwise>
        </xsl:choose>
      </text>
      <xsl:call-template name="qelvox-plot-y-ticks">
        <xsl:with-param name="decade" select="$decade + 1"/>
        <xsl:with-param name="decades" select="$decades"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <xsl:template name="qelvox-spectrum-plot">
    <xsl:param name="spectrum"/>
    <xsl:param name="title"/>
    <xsl:param name="subtitle" select="''"/>

    <xsl:variable name="channels" select="$spectrum/channel"/>
    <xsl:variable name="e0" select="number($channels[1]/energy)"/>
    <xsl:variable name="e-last" select="number($channels[last()]/energy)"/>
    <xsl:variable name="e-counted" select="math:max($channels[counts &gt;= 1]/energy)"/>
    <xsl:variable name="e-high">
      <xsl:choose>
        <xsl:when test="$e-counted &gt; $e0">
          <xsl:value-of select="$e-counted"/>
        </xsl:when>
        <xsl:when test="$e-last &gt; $e0">
          <xsl:value-of select="$e-last"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$e0 + 1"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="step">
      <xsl:call-template name="qelvox-plot-step">
        <xsl:with-param name="range" select="number($e-high) - $e0"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="first-tick" select="ceiling($e0 div $step)"/>
    <xsl:variable name="last-tick" select="ceiling(number($e-high) div $step)"/>
    <xsl:variable name="x-low" select="$e0"/>
    <xsl:variable name="x-high" select="$last-tick * $step"/>
    <xsl:variable name="counts-max" select="math:max($channels/counts[. &gt;= 1])"/>
    <xsl:variable name="decades">
      <xsl:choose>
        <xsl:when test="$counts-max &gt; 10">
          <xsl:value-of select="ceiling(math:log($counts-max) div math:log(10) - 0.000001)"/>
        </xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="log-top" select="number($decades) * math:log(10)"/>
    <xsl:variable name="orders" select="$channels[1]/counts"/>
    <xsl:variable name="shown" select="$channels[number(energy) &lt;= $x-high]"/>

    <svg width="{$plot-width}" height="{$plot-height}" viewBox="0 0 {$plot-width} {$plot-height}" version="1.1"
         font-family="DejaVu Sans, Helvetica, Arial, sans-serif">
      <title><xsl:value-of select="$title"/></title>
      <style type="text/css">
        .frame { fill: none; stroke: #333333; stroke-width: 1.2; }
        .grid { stroke: #e3e6ea; stroke-width: 1; }
        .tick { stroke: #333333; stroke-width: 1; }
        .tick-label { font-size: 12px; fill: #333333; }
        .exponent { font-size: 9px; }
        .axis-title { font-size: 14px; fill: #222222; }
        .title { font-size: 18px; font-weight: bold; fill: #1a1a1a; }
        .subtitle { font-size: 12px; fill: #555555; }
        .legend-title { font-size: 13px; font-weight: bold; fill: #222222; }
        .legend-label { font-size: 12px; fill: #222222; }
        .spectrum { fill: none; stroke-width: 1.3; stroke-linejoin: round; }
      </style>
      <rect x="0" y="0" width="{$plot-width}" height="{$plot-height}" fill="#ffffff"/>
      <text class="title" x="{$plot-left}" y="30"><xsl:value-of select="$title"/></text>
      <xsl:if test="string($subtitle) != ''">
        <text class="subtitle" x="{$plot-left}" y="50"><xsl:value-of select="$subtitle"/></text>
      </xsl:if>

      <g class="axes">
        <xsl:call-template name="qelvox-plot-x-ticks">
          <xsl:with-param name="index" select="$first-tick"/>
          <xsl:with-param name="last" select="$last-tick"/>
          <xsl:with-param name="step" select="number($step)"/>
          <xsl:with-param name="low" select="$x-low"/>
          <xsl:with-param name="high" select="$x-high"/>
        </xsl:call-template>
        <xsl:call-template name="qelvox-plot-y-ticks">
          <xsl:with-param name="decades" select="number($decades)"/>
        </xsl:call-template>
      </g>

      <clipPath id="plot-area">
        <rect x="{$plot-left}" y="{$plot-top}" width="{$plot-area-width}" height="{$plot-area-height}"/>
      </clipPath>
      <g clip-path="url(#plot-area)">
        <!-- the highest order first, so that the lower ones stay visible on top -->
        <xsl:for-each select="$orders">
          <xsl:sort select="position()" data-type="number" order="descending"/>
          <xsl:variable name="order" select="string(@interaction_number)"/>
          <xsl:variable name="colour">
            <xsl:call-template name="qelvox-plot-colour">
              <xsl:with-param name="index" select="count(preceding-sibling::counts) + 1"/>
            </xsl:call-template>
          </xsl:variable>
          <polyline class="spectrum" stroke="{$colour}" data-interaction="{$order}">
            <xsl:attribute name="points">
              <xsl:for-each select="$shown">
                <xsl:variable name="c" select="number(counts[@interaction_number = $order])"/>
                <xsl:variable name="x" select="$plot-left + (number(energy) - $x-low) * $plot-area-width div ($x-high - $x-low)"/>
                <xsl:variable name="y">
                  <xsl:choose>
                    <xsl:when test="$c &gt;= 1">
                      <xsl:value-of select="$plot-top + $plot-area-height - math:log($c) * $plot-area-height div $log-top"/>
                    </xsl:when>
                    <xsl:otherwise>
                      <xsl:value-of select="$plot-top + $plot-area-height"/>
                    </xsl:otherwise>
                  </xsl:choose>
                </xsl:variable>
                <xsl:value-of select="format-number($x, '0.##')"/>
                <xsl:text>,</xsl:text>
                <xsl:value-of select="format-number($y, '0.##')"/>
                <xsl:text> </xsl:text>
              </xsl:for-each>
            </xsl:attribute>
          </polyline>
        </xsl:for-each>
      </g>
      <rect class="frame" x="{$plot-left}" y="{$plot-top}" width="{$plot-area-width}" height="{$plot-area-height}"/>

      <text class="axis-title" x="{$plot-left + $plot-area-width div 2}" y="{$plot-top + $plot-area-height + 48}"
            text-anchor="middle">Energy (keV)</text>
      <text class="axis-title" text-anchor="middle"
            transform="translate(28 {$plot-top + $plot-area-height div 2}) rotate(-90)">Intensity (counts)</text>

      <g class="legend">
        <text class="legend-title" x="{$plot-left + $plot-area-width + 25}" y="{$plot-top + 14}">Interactions per photon</text>
        <xsl:for-each select="$orders">
          <xsl:variable name="colour">
            <xsl:call-template name="qelvox-plot-colour">
              <xsl:with-param name="index" select="position()"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:variable name="y" select="$plot-top + 14 + position() * 22"/>
          <line x1="{$plot-left + $plot-area-width + 25}" y1="{$y - 4}" x2="{$plot-left + $plot-area-width + 55}"
                y2="{$y - 4}" stroke="{$colour}" stroke-width="2.5"/>
          <text class="legend-label" x="{$plot-left + $plot-area-width + 63}" y="{$y}">
            <xsl:choose>
              <xsl:when test="@interaction_number = 0">0</xsl:when>
              <xsl:otherwise>
                <xsl:text>&#8804; </xsl:text>
                <xsl:value-of select="@interaction_number"/>
              </xsl:otherwise>
            </xsl:choose>
          </text>
        </xsl:for-each>
      </g>
    </svg>
  </xsl:template>
</xsl:stylesheet>
